/*
 * Turns batch values into the bytes of the transfer files without touching the disk. Text goes
 * through TransferFieldText before it is joined, so the only tabs and line breaks in the output
 * are the ones added as separators. Tab files are converted to UTF-8 field by field, while the
 * header keeps its single-byte text.
 */
#include "backoffice/transfer/files/transfer_files.h"

#include "engine/foundation/text/win1252.h"
#include "platform/format/date_time_text.h"
#include "platform/format/number_format.h"

namespace backoffice {

using diridi::AnsiString;

AnsiString TransferFieldText(const AnsiString& Value) {
  AnsiString Text;
  Text.reserve(Value.size());
  for (char Ch : Value) {
    if (Ch == '\r' || Ch == '\n') continue;
    // A tab becomes a blank and is not dropped, so the words around it stay apart.
    Text += Ch == '\t' ? ' ' : Ch;
  }
  return Text;
}

AnsiString TransferAmountText(double Value) { return diridi::FormatFloat("#0.00;-#0.00", Value); }

AnsiString TransferDateText(diridi::TDateTime Day) {
  return Day == 0 ? AnsiString() : diridi::FormatDateTime("yyyy-mm-dd", Day);
}

std::string TransferFileBytes(const std::vector<std::vector<AnsiString>>& Rows) {
  std::string Bytes;
  for (std::size_t R = 0; R < Rows.size(); ++R) {
    // Written before each row but the first, which leaves no line end after the last.
    if (R > 0) Bytes += "\r\n";
    for (std::size_t F = 0; F < Rows[R].size(); ++F) {
      if (F > 0) Bytes += '\t';
      Bytes += diridi::Win1252ToUtf8(TransferFieldText(Rows[R][F]));
    }
  }
  return Bytes;
}

std::string HeaderFileBytes(const AnsiString& StoreCode, diridi::Integer BatchNumber, diridi::TDateTime From,
                            diridi::TDateTime To, diridi::TDateTime Started, diridi::Integer VoidedBatch) {
  AnsiString Code = TransferFieldText(StoreCode);
  diridi::SystemUpperCase(Code);
  // The AM/PM mark switches hh to the 12-hour clock, and nn stands for minutes, as mm is the
  // month.
  const AnsiString Start = diridi::FormatDateTime("yyyy-mm-ddhh:nn AM/PM", Started);
  return Code + "\t" + std::to_string(BatchNumber) + "\t" + TransferDateText(From) + "\t" + TransferDateText(To) +
         "\t" + Start + "\t" + std::to_string(VoidedBatch) + "\r\n";
}

}  // namespace backoffice
