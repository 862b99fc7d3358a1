/*
 * Checks how the texts stored in a field definition become values: ComputeDefaultValue turns a
 * default into the field's bytes, and CheckFieldLimit compares a field's bytes with a limit text.
 * Small helpers build definitions and little-endian values, so that a case needs only a type, a
 * text and the expected result. Keywords for the current date or time depend on the engine's
 * clock, which the tests using them replace with a fixed one for their duration. Unreadable texts
 * must raise a convert error in both functions.
 */
#include "engine/cursor/records/field_value_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi::testing {
namespace {

// 2024-02-29 13:45:10.250 on the test clock.
TDateTime TextsNow() {
  TDateTime Result = 0;
  TryEncodeDateTime(2024, 2, 29, 13, 45, 10, 250, Result);
  return Result;
}

// Swaps the engine's clock for TextsNow and puts the former one back in the destructor, so the
// change ends with the scope even when an exception leaves the test. Declare it before the first
// text holding a CURRENT_ keyword is read.
class FixedClock {
 public:
  FixedClock() : FPrevious(SetClockFunction(&TextsNow)) {}
  ~FixedClock() { SetClockFunction(FPrevious); }

 private:
  TDIRIDIClockFunction FPrevious;
};

constexpr Integer kToday = 738945;                       // day number of 2024-02-29
constexpr Integer kNowTime = ((13 * 60 + 45) * 60 + 10) * 1000 + 250;  // ms of the day

// The arguments come as day, then time, but the time stamp's members are in the opposite order;
// swapping them here would still compile, as both are Integer.
double Stamp(Integer Day, Integer MSecs) { return TimeStampToMSecs({MSecs, Day}); }

TDIRIDIFieldDefinition WithDefault(Byte DataType, const AnsiString& Default, Word Length = 0, Byte SubType = 0) {
  TDIRIDIFieldDefinition Field = MakeField("F", DataType, Length, SubType);
  Field.Default = Default;
  return Field;
}

// A refused default is reported as a failure here, so callers only look at the bytes.
Bytes DefaultOf(const TDIRIDIFieldDefinition& Field) {
  Bytes Value;
  EXPECT_TRUE(ComputeDefaultValue(Field, Value));
  return Value;
}

// kToday and kNowTime are written out by hand, and later expectations rest on them. This test ties
// them to TextsNow, so a change to one without the other shows up here first.
TEST(DefaultValues, TheTestClockIsTheDayAssumed) {
  EXPECT_EQ(DateTimeToStoredDate(TextsNow()), kToday);
  EXPECT_EQ(DateTimeToStoredTime(TextsNow()), kNowTime);
}

struct TIntegerCase {
  Byte DataType;
  const char* Text;
  LargeInt Expected;
};

TEST(DefaultValues, NumbersInTheFieldsWidth) {
  const TIntegerCase Cases[] = {
      {DIRIDI_SMALLINT, "-32768", -32768},      {DIRIDI_SMALLINT, "32767", 32767},
      {DIRIDI_WORD, "65535", 65535},            {DIRIDI_INTEGER, "-2147483648", -2147483648LL},
      {DIRIDI_INTEGER, "2147483647", 2147483647}, {DIRIDI_LARGEINT, "-9000000000", -9000000000LL},
  };
  for (const TIntegerCase& Case : Cases) {
    // The cases sit on the edges of each type's range, where a wrong width or sign would show.
    const Bytes Value = DefaultOf(WithDefault(Case.DataType, Case.Text));
    LargeInt Got = 0;
    switch (Case.DataType) {
      // The two bytes are read unsigned, so the cast is needed to restore the sign: 0x8000 reads
      // as 32768 and becomes -32768.
      case DIRIDI_SMALLINT: Got = static_cast<SmallInt>(GetUInt16LE(Value.data())); break;
      case DIRIDI_WORD: Got = GetUInt16LE(Value.data()); break;
      case DIRIDI_INTEGER: Got = GetInt32LE(Value.data()); break;
      default: Got = static_cast<LargeInt>(GetUInt64LE(Value.data())); break;
    }
    EXPECT_EQ(Got, Case.Expected) << Case.Text;
    EXPECT_EQ(Value.size(), CalcDataSize(Case.DataType, 0, 0)) << Case.Text;
  }
}

TEST(DefaultValues, EveryOtherTypeAndKeyword) {
  FixedClock Clock;
  // The temporary returned by DefaultOf lives until the end of the full expression, so its data
  // pointer is still valid while GetInt32LE reads it.
  EXPECT_EQ(GetInt32LE(DefaultOf(WithDefault(DIRIDI_DATE, "2000-01-01")).data()), 730120);
  EXPECT_EQ(GetInt32LE(DefaultOf(WithDefault(DIRIDI_DATE, "Current_Date")).data()), kToday);
  // The digits after the point are a count of milliseconds, not a decimal fraction: ".5" adds 5
  // ms, not 500, giving 30600005.
  EXPECT_EQ(GetInt32LE(DefaultOf(WithDefault(DIRIDI_TIME, "08:30:00.5")).data()), 8 * 3600000 + 30 * 60000 + 5);
  EXPECT_EQ(GetInt32LE(DefaultOf(WithDefault(DIRIDI_TIME, "current_time")).data()), kNowTime);
  EXPECT_EQ(GetUInt16LE(DefaultOf(WithDefault(DIRIDI_BOOLEAN, "tRUE")).data()), 1);
  EXPECT_EQ(GetUInt16LE(DefaultOf(WithDefault(DIRIDI_BOOLEAN, "False")).data()), 0);
  EXPECT_EQ(GetDoubleLE(DefaultOf(WithDefault(DIRIDI_FLOAT, "-1.25e3")).data()), -1250.0);
  EXPECT_EQ(GetDoubleLE(DefaultOf(WithDefault(DIRIDI_TIMESTAMP, "CURRENT_TIMESTAMP")).data()),
            Stamp(kToday, kNowTime));
  // A timestamp accepts all three keywords. The date alone gets time 0, and the time alone is put
  // on day DateDelta.
  EXPECT_EQ(GetDoubleLE(DefaultOf(WithDefault(DIRIDI_TIMESTAMP, "current_date")).data()), Stamp(kToday, 0));
  EXPECT_EQ(GetDoubleLE(DefaultOf(WithDefault(DIRIDI_TIMESTAMP, "CURRENT_TIME")).data()),
            Stamp(DateDelta, kNowTime));
  EXPECT_EQ(GetDoubleLE(DefaultOf(WithDefault(DIRIDI_TIMESTAMP, "2000-01-01 06:00")).data()),
            Stamp(730120, 6 * 3600000));

  TDIRIDIFieldDefinition Price = WithDefault(DIRIDI_BCD, "12.34567");
  // DataDecimals does not cut the default: 12.34567 is rounded to the four decimals of Currency,
  // 12.3457, and not to 12.35.
  Price.DataDecimals = 2;
  EXPECT_EQ(BcdToCurrency(DefaultOf(Price).data()), Currency::FromScaled(123457));

  const Bytes Text = DefaultOf(WithDefault(DIRIDI_STRING, "current guid", 20));
  EXPECT_STREQ(reinterpret_cast<const char*>(Text.data()), "current guid");
}

TEST(DefaultValues, GuidsAreFreshBraceTextsInAnyCase) {
  const std::regex Form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  // One set serves all three spellings, so the 60 values must differ across keywords too, not only
  // within one.
  std::set<std::string> Seen;
  for (const char* Keyword : {"CURRENT_GUID", "current_guid", "Current_Guid"}) {
    for (int I = 0; I < 20; ++I) {
      // 38 is the full length of the text: 32 hex digits, 4 hyphens and 2 braces.
      const Bytes Value = DefaultOf(WithDefault(DIRIDI_STRING, Keyword, 38, DIRIDI_GUID));
      const std::string Guid(reinterpret_cast<const char*>(Value.data()));
      EXPECT_TRUE(std::regex_match(Guid, Form)) << Guid;
      EXPECT_TRUE(Seen.insert(Guid).second) << "repeated " << Guid;
    }
  }
}

TEST(DefaultValues, KeywordsCountOnlyWhereTheTypeKnowsThem) {
  // A Date takes no CURRENT_TIMESTAMP, an Integer no CURRENT_DATE: they are
  // read as plain texts and fail with the reader's message.
  const std::pair<Byte, const char*> Cases[] = {
      {DIRIDI_DATE, "CURRENT_TIMESTAMP"}, {DIRIDI_TIME, "CURRENT_DATE"},
      {DIRIDI_INTEGER, "CURRENT_DATE"},   {DIRIDI_DATE, "2023-02-29"},
      {DIRIDI_SMALLINT, "40000"},          {DIRIDI_WORD, "-1"},
      {DIRIDI_BOOLEAN, "yes"},             {DIRIDI_FLOAT, "1,5"},
  };
  // Besides misplaced keywords, the cases hold a day that does not exist (2023 is no leap year),
  // numbers outside the type's range (40000 is above 32767, -1 is below 0), a word that is neither
  // True nor False, and a decimal comma.
  for (const auto& [Type, Text] : Cases) {
    // The bytes 1, 2, 3 are a marker: a failed conversion must leave the caller's buffer as it
    // was, which the check after the catch confirms.
    Bytes Value{1, 2, 3};
    try {
      ComputeDefaultValue(WithDefault(Type, Text), Value);
      ADD_FAILURE() << Text << " was read";
    } catch (const EDIRIDIConvertError& E) {
      EXPECT_NE(std::string(E.what()).find(std::string("'") + Text + "'"), std::string::npos) << E.what();
    }
    EXPECT_EQ(Value, (Bytes{1, 2, 3})) << Text;
  }
  try {
    Bytes Value;
    ComputeDefaultValue(WithDefault(DIRIDI_DATE, "CURRENT_TIMESTAMP"), Value);
  } catch (const EDIRIDIConvertError& E) {
    EXPECT_STREQ(E.what(), "'CURRENT_TIMESTAMP' is not a valid date");
  }
}

TEST(DefaultValues, FieldsWithoutADefaultOrATextFormTakeNone) {
  // The single byte 7 shows that a false result also leaves the buffer alone. The last three
  // fields do have a default text, but their types cannot be filled from one.
  Bytes Value{7};
  EXPECT_FALSE(ComputeDefaultValue(WithDefault(DIRIDI_INTEGER, ""), Value));
  EXPECT_FALSE(ComputeDefaultValue(WithDefault(DIRIDI_BLOB, "abc", 0, DIRIDI_MEMO), Value));
  EXPECT_FALSE(ComputeDefaultValue(WithDefault(DIRIDI_BYTES, "abc", 4), Value));
  EXPECT_FALSE(ComputeDefaultValue(WithDefault(DIRIDI_VARBYTES, "abc", 4), Value));
  EXPECT_EQ(Value, Bytes{7});
}

// Expected is the order of Value against Limit: -1 below, 0 equal, 1 above.
struct TLimitCase {
  const char* Name;
  TDIRIDIFieldDefinition Field;
  Bytes Value;
  const char* Limit;
  Integer Expected;
};

Bytes Int16(Word V) { Bytes B(2); PutUInt16LE(B.data(), V); return B; }
Bytes Int32(Integer V) { Bytes B(4); PutInt32LE(B.data(), V); return B; }
Bytes Int64(LargeInt V) { Bytes B(8); PutUInt64LE(B.data(), static_cast<std::uint64_t>(V)); return B; }
Bytes Double(double V) { Bytes B(8); PutDoubleLE(B.data(), V); return B; }
// Size must be at least the length of S. The zero fill also supplies the terminator, which is why
// a field of length 10 passes 11.
Bytes Text(const std::string& S, std::size_t Size) { Bytes B(Size, 0); std::memcpy(B.data(), S.data(), S.size()); return B; }
Bytes Bcd(Currency V) { Bytes B(34); CurrencyToBcd(2, B.data(), V); return B; }

TEST(FieldLimits, EachTypeComparesByItsOrder) {
  FixedClock Clock;
  const TDIRIDIFieldDefinition S = MakeField("S", DIRIDI_STRING, 10);
  // The same bytes 0xFFFF are -1 as a SmallInt and 65535 as a Word, so they fall on opposite sides
  // of 0. The limit 1.230049 is rounded to four decimals, 1.2300, and so equals 1.23. A type
  // without an order, such as Bytes, gives 0 whatever the limit says.
  const TLimitCase Cases[] = {
      {"StringBelow", S, Text("Apple", 11), "Banana", -1},
      {"StringCaseCounts", S, Text("apple", 11), "Apple", 1},
      {"StringEqual", S, Text("Apple", 11), "Apple", 0},
      {"EmptyStringBelowAnyText", S, Text("", 11), "A", -1},
      {"DateBelow", MakeField("D", DIRIDI_DATE), Int32(730119), "2000-01-01", -1},
      {"DateToday", MakeField("D", DIRIDI_DATE), Int32(kToday), "CURRENT_DATE", 0},
      {"BooleanFalseBelowTrue", MakeField("B", DIRIDI_BOOLEAN), Int16(0), "True", -1},
      {"BooleanTrueAboveFalse", MakeField("B", DIRIDI_BOOLEAN), Int16(1), "False", 1},
      {"SmallIntSigned", MakeField("N", DIRIDI_SMALLINT), Int16(0xFFFF), "0", -1},
      {"WordUnsigned", MakeField("N", DIRIDI_WORD), Int16(0xFFFF), "0", 1},
      {"IntegerSigned", MakeField("N", DIRIDI_INTEGER), Int32(-5), "-4", -1},
      {"LargeInt", MakeField("N", DIRIDI_LARGEINT), Int64(9000000001LL), "9000000000", 1},
      {"Float", MakeField("N", DIRIDI_FLOAT), Double(0.5), "0.25", 1},
      {"BcdAsCurrency", MakeField("N", DIRIDI_BCD), Bcd(Currency::FromScaled(12300)), "1.23", 0},
      {"BcdLimitRounded", MakeField("N", DIRIDI_BCD), Bcd(Currency::FromScaled(12300)), "1.230049", 0},
      {"TimeOfDay", MakeField("T", DIRIDI_TIME), Int32(kNowTime), "13:45:10.251", -1},
      {"Timestamp", MakeField("T", DIRIDI_TIMESTAMP), Double(Stamp(kToday, 1)), "2024-02-29", 1},
      {"TimestampNow", MakeField("T", DIRIDI_TIMESTAMP), Double(Stamp(kToday, kNowTime)), "current_timestamp", 0},
      {"BytesHaveNoOrder", MakeField("X", DIRIDI_BYTES, 4), Int32(1), "zzz", 0},
  };
  for (const TLimitCase& Case : Cases) {
    EXPECT_EQ(CheckFieldLimit(Case.Field, Case.Value.data(), Case.Limit, 0), Case.Expected) << Case.Name;
  }
}

TEST(FieldLimits, StringsCompareThroughTheTablesLocale) {
  // 1033 (English) puts lower case before upper case and letters apart from
  // their code order; byte order (locale 0) puts "Z" before "a".
  const TDIRIDIFieldDefinition S = MakeField("S", DIRIDI_STRING, 10);
  const Bytes Value = Text("apple", 11);
  EXPECT_EQ(CheckFieldLimit(S, Value.data(), "Zebra", 0), 1);
  EXPECT_EQ(CheckFieldLimit(S, Value.data(), "Zebra", 1033), -1);
}

TEST(FieldLimits, AnUnreadableLimitRaisesTheReadersError) {
  const Bytes Value = Int32(1);
  EXPECT_THROW(CheckFieldLimit(MakeField("N", DIRIDI_INTEGER), Value.data(), "one", 0), EDIRIDIConvertError);
  // This text has the form of a date but names month 13, so the form alone is not enough for the
  // reader.
  EXPECT_THROW(CheckFieldLimit(MakeField("D", DIRIDI_DATE), Value.data(), "2001-13-01", 0), EDIRIDIConvertError);
}

}  // namespace
}  // namespace diridi::testing
