/*
 * Shifts the engine's clock by one process-wide offset and reads the date texts such a start is
 * given in. OffsetNow adds the offset to the machine's local time at each call; ParseLocalDateTime
 * only checks and converts, and leaves the clock alone.
 */
#include "apps/posserver/standin_clock.h"

#include <atomic>
#include <cctype>

#include "engine/foundation/values/date_time.h"

namespace posserver {

namespace {

std::atomic<double> gOffset{0};

diridi::TDateTime OffsetNow() { return diridi::SystemLocalDateTime() + gOffset.load(); }

// Count digits of Text from Pos as a number; False when they are not all
// there.
bool Digits(const std::string& Text, std::size_t Pos, std::size_t Count, int& Value) {
  if (Pos + Count > Text.size()) return false;
  Value = 0;
  for (std::size_t I = Pos; I < Pos + Count; ++I) {
    if (!std::isdigit(static_cast<unsigned char>(Text[I]))) return false;
    Value = Value * 10 + (Text[I] - '0');
  }
  return true;
}

}  // namespace

void StartClockAt(diridi::TDateTime Start) {
  // Stored before OffsetNow is installed, so the engine's first reading already has it. With Start
  // 10:00 and the machine at 08:30, a machine time of 08:45 reads as 10:15.
  gOffset.store(Start - diridi::SystemLocalDateTime());
  diridi::SetClockFunction(&OffsetNow);
}

bool ParseLocalDateTime(const std::string& Text, diridi::TDateTime& Result) {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  if (!Digits(Text, 0, 4, Year) || Text.size() < 10 || Text[4] != '-' || !Digits(Text, 5, 2, Month) ||
      Text[7] != '-' || !Digits(Text, 8, 2, Day)) {
    return false;
  }
  if (Text.size() > 10) {
    if ((Text[10] != ' ' && Text[10] != 'T') || !Digits(Text, 11, 2, Hour) || Text.size() < 16 ||
        Text[13] != ':' || !Digits(Text, 14, 2, Minute)) {
      return false;
    }
    // After the minutes the text ends at 16 characters or has exactly 19, so "2024-05-01 10:30:5"
    // fails.
    if (Text.size() > 16 && (Text.size() != 19 || Text[16] != ':' || !Digits(Text, 17, 2, Second))) return false;
  }
  return diridi::TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, 0, Result);
}

}  // namespace posserver
