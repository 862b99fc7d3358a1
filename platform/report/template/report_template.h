// TReportTemplate: what a report is made of, as loaded from its stored form:
// the page setup, the bands with their elements, the data views that feed
// the pipelines, the search fields (the report's data selection questions),
// the behaviour when there is no data and the text-file delimiter.
//
// Lengths are whole thousandths of a millimetre; a band's elements are
// placed relative to the band's top left corner. Texts are Windows-1252.
//
// The stored form is an object stream (object_stream.h) with the classes
//   TReport             the root: page setup and report options
//     TReportDataView   a pipeline fed by a data plug-in running SQL
//     TReportSearchField
//     TReportBand       with its elements as children:
//       TReportLabel, TReportDataText, TReportCalcText, TReportLine,
//       TReportRectangle, TReportPicture
// An unknown class or property, a value of the wrong kind or out of range,
// or a data view whose SQL is not a SELECT fails the load with EReportError.
//
// A value type; not shared between threads.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/template/object_stream.h"

namespace diridi {

enum TReportBandKind : Byte { bkTitle, bkHeader, bkDetail, bkFooter, bkSummary };
enum TReportElementKind : Byte { ekLabel, ekDataText, ekCalcText, ekLine, ekRectangle, ekPicture };
enum TReportAlignment : Byte { raLeft, raCenter, raRight };

// The search operators, in the order of their stored codes 0 to 13.
enum TSearchOperator : Byte {
  soEqual,
  soNotEqual,
  soLessThan,
  soLessThanOrEqual,
  soGreaterThan,
  soGreaterThanOrEqual,
  soLike,
  soNotLike,
  soBetween,
  soNotBetween,
  soInList,
  soNotInList,
  soBlank,
  soNotBlank
};
inline constexpr int kSearchOperatorCount = 14;

enum TSearchDataType : Byte { sdString, sdInteger, sdFloat, sdCurrency, sdDate, sdDateTime, sdTime, sdBoolean };
enum TNoDataBehaviour : Byte { ndBlankReport, ndBlankPage };
enum TTextFileDelimiter : Byte { tdTab, tdComma };

struct TReportFont {
  AnsiString Name = "DejaVu Sans";
  Integer Size = 10;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  Integer Color = 0;  // 0xRRGGBB
};

struct TReportElement {
  TReportElementKind Kind = ekLabel;
  AnsiString Name;
  Integer Left = 0, Top = 0, Width = 0, Height = 0;
  // Text elements.
  AnsiString Caption;                                   // label
  AnsiString DataPipeline, DataField, DisplayFormat;    // data text (format: calc text too)
  AnsiString Expression;                                // calculated text
  TReportFont Font;
  TReportAlignment Alignment = raLeft;
  bool WordWrap = false;
  // Lines and rectangles: a line runs from (Left, Top) to
  // (Left + Width, Top + Height).
  Integer PenWidth = 250;
  Integer PenColor = 0;
  bool Filled = false;
  Integer FillColor = 0xFFFFFF;
  // Picture: the bytes of a JPEG image.
  std::vector<Byte> Picture;
  // Text export: whether the element's text is saved, and in which order.
  bool Save = false;
  Integer SaveOrder = 0;

  bool IsText() const { return Kind == ekLabel || Kind == ekDataText || Kind == ekCalcText; }
};

struct TReportBand {
  TReportBandKind Kind = bkDetail;
  Integer Height = 0;
  std::vector<TReportElement> Elements;
};

struct TReportDataView {
  AnsiString PipelineName;
  AnsiString PluginName;
  AnsiString DatabaseName;
  AnsiString DatabaseType;
  std::vector<AnsiString> SQL;  // the lines of one SELECT

  // The lines joined by line breaks.
  AnsiString SQLText() const;
};

// A search field: a question on one field of a pipeline. The value is kept
// as the text it was given (two ends or list members joined by ",").
struct TReportSearchField {
  AnsiString FieldName;
  AnsiString DataPipeline;
  TSearchDataType DataType = sdString;
  TSearchOperator Operator = soEqual;
  bool ShowAllValues = true;
  bool Mandatory = false;
  AnsiString SearchExpression;
};

struct TReportPageSetup {
  Integer PaperWidth = 215900;  // US letter
  Integer PaperHeight = 279400;
  Integer MarginLeft = 6350, MarginTop = 6350, MarginRight = 6350, MarginBottom = 6350;
};

class TReportTemplate {
 public:
  TReportPageSetup PageSetup;
  AnsiString DataPipeline;  // the pipeline the detail band runs over
  TNoDataBehaviour NoDataBehaviour = ndBlankReport;
  TTextFileDelimiter TextFileDelimiter = tdTab;
  std::vector<TReportDataView> DataViews;
  std::vector<TReportSearchField> SearchFields;
  std::vector<TReportBand> Bands;

  // The band of a kind, nullptr when the report has none.
  const TReportBand* FindBand(TReportBandKind Kind) const;
  const TReportDataView* FindDataView(const AnsiString& PipelineName) const;

  TStreamObject ToObject() const;
  static TReportTemplate FromObject(const TStreamObject& Root);

  std::vector<Byte> SaveToBinary() const { return WriteObjectStream(ToObject()); }
  AnsiString SaveToText() const { return WriteObjectText(ToObject()); }
  static TReportTemplate LoadFromText(std::string_view Text) { return FromObject(ReadObjectText(Text)); }
};

// "equal", "not equal", ... "not blank".
const char* SearchOperatorText(TSearchOperator Operator);

// Whether Text, past blanks, line breaks and comments, begins with the word
// SELECT (any case).
bool IsSelectStatement(const AnsiString& Text);

}  // namespace diridi
