/*
 * Finds where a template stream begins in a block of bytes and builds the template from there. The
 * file and database loaders only fetch the bytes; both then go through LoadTemplateFromMemory, so
 * the search for the start and the checks on the content are the same for each source.
 */
#include "platform/report/template/template_loader.h"

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/dataset_text.h"
#include "platform/report/report_error.h"
#include "platform/report/report_files.h"

namespace diridi {

std::size_t FindTemplateStream(const Byte* Bytes, std::size_t Size, std::size_t Offset) {
  // Testing Offset first keeps the unsigned Size - Offset from wrapping.
  if (Offset < Size && HasObjectStreamSignature(Bytes + Offset, Size - Offset)) return Offset;
  if (HasObjectStreamSignature(Bytes, Size)) return 0;
  if (Size >= 4) {
    const Integer Held = GetInt32LE(Bytes);
    // The sign is tested before the cast to an unsigned size. Bytes 8, 0, 0, 0 give 8, and the
    // stream is taken from there if its signature is at that place.
    if (Held > 0 && static_cast<std::size_t>(Held) < Size &&
        HasObjectStreamSignature(Bytes + Held, Size - static_cast<std::size_t>(Held))) {
      return static_cast<std::size_t>(Held);
    }
  }
  RaiseReportError("No report template was found in the data (" + std::to_string(Size) + " bytes)");
}

TReportTemplate LoadTemplateFromMemory(const Byte* Bytes, std::size_t Size, std::size_t Offset) {
  const std::size_t Start = FindTemplateStream(Bytes, Size, Offset);
  return TReportTemplate::FromObject(ReadObjectStream(Bytes + Start, Size - Start));
}

TReportTemplate LoadTemplateFromFile(const AnsiString& FileName, std::size_t Offset) {
  const std::vector<Byte> Bytes = ReadReportFile(FileName);
  return LoadTemplateFromMemory(Bytes.data(), Bytes.size(), Offset);
}

TReportTemplate LoadTemplateFromDatabase(TDataSet& Table, const AnsiString& Name, std::size_t Offset,
                                         const AnsiString& NameField, const AnsiString& TemplateField) {
  if (!Table.Active()) RaiseReportError("The table of report templates is not open");
  TField* NameF = Table.FindField(ToWide(NameField));
  TField* BlobF = Table.FindField(ToWide(TemplateField));
  if (NameF == nullptr || BlobF == nullptr) {
    RaiseReportError("The table of report templates has no field " + (NameF == nullptr ? NameField : TemplateField));
  }
  // Moves the table's cursor and leaves it on the matching row.
  for (Table.First(); !Table.Eof(); Table.Next()) {
    if (!SameTextAscii(ToAnsi(NameF->AsString()), Name)) continue;
    const Variant V = BlobF->Value();
    // The first row with the name decides: if its template is empty the load fails, without trying
    // later rows of the same name.
    if (V.IsClear()) RaiseReportError("Report " + Name + " has no template");
    const std::vector<Byte> Bytes = V.AsBytes();
    return LoadTemplateFromMemory(Bytes.data(), Bytes.size(), Offset);
  }
  RaiseReportError("Report " + Name + " was not found");
}

}  // namespace diridi
