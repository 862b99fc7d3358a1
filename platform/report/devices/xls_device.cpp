// "XLSReport": a BIFF8 workbook of one sheet in an OLE2 compound file
// (written by libgsf). Every band that printed text becomes a row; each of
// its text runs a cell, in the column of the run's left edge among all the
// left edges of the report, so a heading stands over its values. A run
// whose value was a number is a NUMBER cell holding that number; every
// other run a LABELSST cell of the shared string table.
//
// Records written (type, payload):
//   globals  BOF, CODEPAGE (1200), WINDOW1, FONT x4, XF x16 (15 style, one
//            cell format, index 15), STYLE, BOUNDSHEET, SST (+ CONTINUE), EOF
//   sheet    BOF, DIMENSIONS, LABELSST / NUMBER cells, WINDOW2, EOF
#include <cmath>
#include <map>
#include <mutex>

#include <gsf/gsf-infile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-utils.h>

#include "engine/foundation/values/little_endian.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/report_error.h"
#include "platform/report/report_text.h"

namespace diridi {

namespace {

constexpr std::size_t kMaxRecordData = 8224;
constexpr Word kCellXf = 15;

class TBiffWriter {
 public:
  std::string Out;

  void Record(Word Type, const std::string& Data) {
    U16To(Out, Type);
    U16To(Out, static_cast<Word>(Data.size()));
    Out += Data;
  }
  static void U8To(std::string& S, Byte B) { S += static_cast<char>(B); }
  static void U16To(std::string& S, Word W) {
    S += static_cast<char>(W & 0xFF);
    S += static_cast<char>(W >> 8);
  }
  static void U32To(std::string& S, Cardinal C) {
    U16To(S, static_cast<Word>(C & 0xFFFF));
    U16To(S, static_cast<Word>(C >> 16));
  }
  static void F64To(std::string& S, double D) {
    Byte B[8];
    PutDoubleLE(B, D);
    S.append(reinterpret_cast<char*>(B), 8);
  }
};

// UTF-8 into UTF-16 code units.
std::u16string Utf16(const std::string& S) {
  std::u16string Out;
  for (char32_t C : DecodeUtf8(S)) {
    if (C >= 0x10000) {
      C -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (C >> 10));
      Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
    } else {
      Out += static_cast<char16_t>(C);
    }
  }
  return Out;
}

std::string ShortUnicode(const std::string& Utf8) {
  std::u16string W = Utf16(Utf8);
  if (W.size() > 255) W.resize(255);
  std::string S;
  TBiffWriter::U8To(S, static_cast<Byte>(W.size()));
  TBiffWriter::U8To(S, 1);
  for (char16_t C : W) TBiffWriter::U16To(S, C);
  return S;
}

// The shared string table: SST and, past 8224 bytes, CONTINUE records; a
// string cut by a record boundary goes on after a fresh option byte.
void WriteSst(TBiffWriter& W, const std::vector<std::u16string>& Strings, Cardinal Total) {
  std::vector<std::string> Records(1);
  TBiffWriter::U32To(Records[0], Total);
  TBiffWriter::U32To(Records[0], static_cast<Cardinal>(Strings.size()));
  for (const std::u16string& Str : Strings) {
    if (Records.back().size() + 3 > kMaxRecordData) Records.emplace_back();
    TBiffWriter::U16To(Records.back(), static_cast<Word>(Str.size()));
    TBiffWriter::U8To(Records.back(), 1);
    for (char16_t C : Str) {
      if (Records.back().size() + 2 > kMaxRecordData) {
        Records.emplace_back();
        TBiffWriter::U8To(Records.back(), 1);
      }
      TBiffWriter::U16To(Records.back(), C);
    }
  }
  for (std::size_t I = 0; I < Records.size(); ++I) W.Record(I == 0 ? 0x00FC : 0x003C, Records[I]);
}

std::string Bof(Word Kind) {
  std::string S;
  TBiffWriter::U16To(S, 0x0600);
  TBiffWriter::U16To(S, Kind);
  TBiffWriter::U16To(S, 0x0DBB);
  TBiffWriter::U16To(S, 0x07CC);
  TBiffWriter::U32To(S, 0);
  TBiffWriter::U32To(S, 0x0006);
  return S;
}

std::string OleContainer(const std::string& Workbook) {
  static std::once_flag Once;
  std::call_once(Once, [] { gsf_init(); });
  GsfOutput* Memory = gsf_output_memory_new();
  GsfOutfile* Ole = gsf_outfile_msole_new(Memory);
  GsfOutput* Stream = gsf_outfile_new_child(Ole, "Workbook", FALSE);
  const bool Written = gsf_output_write(Stream, Workbook.size(), reinterpret_cast<const guint8*>(Workbook.data()));
  gsf_output_close(Stream);
  g_object_unref(Stream);
  gsf_output_close(GSF_OUTPUT(Ole));
  g_object_unref(Ole);
  std::string Out;
  if (Written) {
    const guint8* Bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(Memory));
    Out.assign(reinterpret_cast<const char*>(Bytes), static_cast<std::size_t>(gsf_output_size(Memory)));
  }
  g_object_unref(Memory);
  if (!Written || Out.empty()) RaiseReportError("The spreadsheet cannot be written");
  return Out;
}

}  // namespace

std::string XlsWorkbook(const TPageModel& Model) {
  // Columns: the distinct left edges of the text runs, in order.
  std::map<long, Word> Columns;
  for (const TReportPage& Page : Model.Pages) {
    for (const TPageItem& I : Page.Items) {
      if (I.Kind == TPageItem::ikText) Columns[std::lround(I.X * 2)] = 0;
    }
  }
  if (Columns.size() > 256) RaiseReportError("The report has more columns than a spreadsheet can hold (256)");
  Word Next = 0;
  for (auto& [X, Column] : Columns) Column = Next++;

  struct TCell {
    Cardinal Row;
    Word Column;
    bool IsNumber;
    double Number;
    Cardinal String;
  };
  std::vector<TCell> Cells;
  std::vector<std::u16string> Strings;
  std::map<std::u16string, Cardinal> StringIndex;
  Cardinal Row = 0;
  bool RowOpen = false;
  Integer LastBand = 0;
  for (const TReportPage& Page : Model.Pages) {
    for (const TPageItem& I : Page.Items) {
      if (I.Kind != TPageItem::ikText) continue;
      if (RowOpen && I.BandNumber != LastBand) ++Row;
      RowOpen = true;
      LastBand = I.BandNumber;
      if (Row >= 65536) RaiseReportError("The report has more rows than a spreadsheet can hold (65536)");
      TCell C{Row, Columns[std::lround(I.X * 2)], I.IsNumber, I.Number, 0};
      if (!C.IsNumber) {
        std::u16string S = Utf16(I.Text);
        if (S.size() > 32767) S.resize(32767);
        auto [It, New] = StringIndex.emplace(S, static_cast<Cardinal>(Strings.size()));
        if (New) Strings.push_back(S);
        C.String = It->second;
      }
      Cells.push_back(C);
    }
  }
  const Cardinal Rows = RowOpen ? Row + 1 : 0;

  TBiffWriter G;
  G.Record(0x0809, Bof(0x0005));
  {
    std::string S;
    TBiffWriter::U16To(S, 1200);
    G.Record(0x0042, S);
  }
  {
    std::string S;
    for (Word V : {0, 0, 0x3000, 0x2000, 0x0038, 0, 0, 1, 0x0258}) TBiffWriter::U16To(S, V);
    G.Record(0x003D, S);
  }
  for (int F = 0; F < 4; ++F) {
    std::string S;
    TBiffWriter::U16To(S, 200);     // height, twentieths of a point
    TBiffWriter::U16To(S, 0);       // attributes
    TBiffWriter::U16To(S, 0x7FFF);  // colour: automatic
    TBiffWriter::U16To(S, 400);     // weight
    TBiffWriter::U16To(S, 0);       // escapement
    TBiffWriter::U8To(S, 0);        // underline
    TBiffWriter::U8To(S, 0);        // family
    TBiffWriter::U8To(S, 0);        // character set
    TBiffWriter::U8To(S, 0);
    S += ShortUnicode("DejaVu Sans");
    G.Record(0x0031, S);
  }
  for (int X = 0; X < 16; ++X) {
    std::string S;
    TBiffWriter::U16To(S, 0);                            // font
    TBiffWriter::U16To(S, 0);                            // number format: General
    TBiffWriter::U16To(S, X < 15 ? 0xFFF5 : 0x0001);     // style XF / cell XF over style 0
    TBiffWriter::U8To(S, 0x20);                          // bottom aligned
    TBiffWriter::U8To(S, 0);
    TBiffWriter::U8To(S, 0);
    TBiffWriter::U8To(S, X < 15 ? 0xF4 : 0);
    TBiffWriter::U32To(S, 0);
    TBiffWriter::U32To(S, 0);
    TBiffWriter::U16To(S, 0x20C0);
    G.Record(0x00E0, S);
  }
  G.Record(0x0293, std::string("\x00\x80\x00\xFF", 4));
  const std::size_t BoundSheetAt = G.Out.size();
  {
    std::string S;
    TBiffWriter::U32To(S, 0);  // the sheet's offset, set below
    TBiffWriter::U16To(S, 0);
    S += ShortUnicode("Report");
    G.Record(0x0085, S);
  }
  if (!Strings.empty()) WriteSst(G, Strings, static_cast<Cardinal>(Cells.size()));
  G.Record(0x000A, {});

  const auto SheetAt = static_cast<Cardinal>(G.Out.size());
  PutUInt32LE(reinterpret_cast<Byte*>(G.Out.data() + BoundSheetAt + 4), SheetAt);
  G.Record(0x0809, Bof(0x0010));
  {
    std::string S;
    TBiffWriter::U32To(S, 0);
    TBiffWriter::U32To(S, Rows);
    TBiffWriter::U16To(S, 0);
    TBiffWriter::U16To(S, static_cast<Word>(Columns.size()));
    TBiffWriter::U16To(S, 0);
    G.Record(0x0200, S);
  }
  for (const TCell& C : Cells) {
    std::string S;
    TBiffWriter::U16To(S, static_cast<Word>(C.Row));
    TBiffWriter::U16To(S, C.Column);
    TBiffWriter::U16To(S, kCellXf);
    if (C.IsNumber) {
      TBiffWriter::F64To(S, C.Number);
      G.Record(0x0203, S);
    } else {
      TBiffWriter::U32To(S, C.String);
      G.Record(0x00FD, S);
    }
  }
  {
    std::string S;
    for (Word V : {0x06B6, 0, 0, 0x40, 0, 0, 0, 0, 0}) TBiffWriter::U16To(S, V);
    G.Record(0x023E, S);
  }
  G.Record(0x000A, {});
  return OleContainer(G.Out);
}

}  // namespace diridi
