#include "platform/report/template/report_template.h"

#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <string_view>

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

// The stored names of the enumerations, in their order.
constexpr std::array<const char*, 5> kBandNames = {"btTitle", "btHeader", "btDetail", "btFooter", "btSummary"};
constexpr std::array<const char*, 6> kElementClasses = {"TReportLabel",     "TReportDataText", "TReportCalcText",
                                                        "TReportLine",      "TReportRectangle", "TReportPicture"};
constexpr std::array<const char*, 3> kAlignmentNames = {"taLeft", "taCenter", "taRight"};
constexpr std::array<const char*, kSearchOperatorCount> kOperatorNames = {
    "soEqual", "soNotEqual", "soLessThan", "soLessThanOrEqual", "soGreaterThan", "soGreaterThanOrEqual", "soLike",
    "soNotLike", "soBetween", "soNotBetween", "soInList", "soNotInList", "soBlank", "soNotBlank"};
constexpr std::array<const char*, kSearchOperatorCount> kOperatorTexts = {
    "equal",   "not equal",   "less than",   "less than or equal", "greater than", "greater than or equal",
    "like",    "not like",    "between",     "not between",        "in list",      "not in list",
    "blank",   "not blank"};
constexpr std::array<const char*, 8> kDataTypeNames = {"sdString", "sdInteger",  "sdFloat", "sdCurrency",
                                                       "sdDate",   "sdDateTime", "sdTime",  "sdBoolean"};
constexpr std::array<const char*, 2> kNoDataNames = {"ndBlankReport", "ndBlankPage"};
constexpr std::array<const char*, 2> kDelimiterNames = {"tdTab", "tdComma"};

// Lengths beyond ten metres are taken for damage.
constexpr Integer kMaxLength = 10'000'000;

[[noreturn]] void LoadError(const std::string& Where, const std::string& What) {
  RaiseReportError("Cannot load the report template: " + Where + ": " + What);
}

// Reads the properties of one object, each by a handler of its name.
class TPropertyReader {
 public:
  TPropertyReader(const TStreamObject& O, std::string Where) : FObject(O), FWhere(std::move(Where)) {}

  void Int(const char* Name, Integer& Into, Integer Min, Integer Max) {
    FHandlers[Name] = [this, Name, &Into, Min, Max](const TStreamValue& V) {
      if (!V.IsInteger() || V.Int < Min || V.Int > Max) Bad(Name, "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max));
      Into = static_cast<Integer>(V.Int);
    };
  }
  void Length(const char* Name, Integer& Into) { Int(Name, Into, 0, kMaxLength); }
  void Position(const char* Name, Integer& Into) { Int(Name, Into, -kMaxLength, kMaxLength); }
  void Bool(const char* Name, bool& Into) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkTrue && V.Kind != TStreamValue::vkFalse) Bad(Name, "True or False");
      Into = V.Kind == TStreamValue::vkTrue;
    };
  }
  void Text(const char* Name, AnsiString& Into) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkString && V.Kind != TStreamValue::vkIdent) Bad(Name, "a text");
      Into = V.Text;
    };
  }
  void Lines(const char* Name, std::vector<AnsiString>& Into) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkList) Bad(Name, "a list of texts");
      Into.clear();
      for (const TStreamValue& Item : V.Items) {
        if (Item.Kind != TStreamValue::vkString) Bad(Name, "a list of texts");
        Into.push_back(Item.Text);
      }
    };
  }
  void Bytes(const char* Name, std::vector<Byte>& Into) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkBinary) Bad(Name, "binary data");
      Into.assign(V.Text.begin(), V.Text.end());
    };
  }
  template <typename E, std::size_t N>
  void Enum(const char* Name, E& Into, const std::array<const char*, N>& Names) {
    FHandlers[Name] = [this, Name, &Into, &Names](const TStreamValue& V) {
      if (V.Kind == TStreamValue::vkIdent) {
        for (std::size_t I = 0; I < N; ++I) {
          if (V.Text == Names[I]) {
            Into = static_cast<E>(I);
            return;
          }
        }
      }
      Bad(Name, "one of " + JoinNames(Names));
    };
  }
  void Run() {
    for (const TStreamProperty& P : FObject.Properties) {
      auto It = FHandlers.find(P.Name);
      if (It == FHandlers.end()) LoadError(FWhere, "unknown property " + P.Name);
      It->second(P.Value);
    }
  }

 private:
  template <std::size_t N>
  static std::string JoinNames(const std::array<const char*, N>& Names) {
    std::string S;
    for (const char* N1 : Names) S += (S.empty() ? "" : ", ") + std::string(N1);
    return S;
  }
  [[noreturn]] void Bad(const char* Name, const std::string& Wanted) {
    LoadError(FWhere, "property " + std::string(Name) + " must be " + Wanted);
  }

  const TStreamObject& FObject;
  std::string FWhere;
  std::map<std::string, std::function<void(const TStreamValue&)>, std::less<>> FHandlers;
};

// Writes the properties that differ from their defaults.
class TPropertyWriter {
 public:
  explicit TPropertyWriter(TStreamObject& O) : FObject(O) {}
  void Int(const char* Name, LargeInt Value, LargeInt Default) {
    if (Value != Default) Put(Name, TStreamValue::Integer(Value));
  }
  void Bool(const char* Name, bool Value, bool Default) {
    if (Value != Default) Put(Name, TStreamValue::Boolean(Value));
  }
  void Text(const char* Name, const AnsiString& Value, const AnsiString& Default = {}) {
    if (Value != Default) Put(Name, TStreamValue::String(Value));
  }
  void Lines(const char* Name, const std::vector<AnsiString>& Value) {
    if (Value.empty()) return;
    std::vector<TStreamValue> Items;
    for (const AnsiString& L : Value) Items.push_back(TStreamValue::String(L));
    Put(Name, TStreamValue::List(std::move(Items)));
  }
  void Bytes(const char* Name, const std::vector<Byte>& Value) {
    if (!Value.empty()) Put(Name, TStreamValue::Binary(Value));
  }
  template <std::size_t N>
  void Enum(const char* Name, std::size_t Value, std::size_t Default, const std::array<const char*, N>& Names) {
    if (Value != Default) Put(Name, TStreamValue::Ident(Names[Value]));
  }

 private:
  void Put(const char* Name, TStreamValue V) { FObject.Properties.push_back({Name, std::move(V)}); }
  TStreamObject& FObject;
};

std::string Describe(const TStreamObject& O) { return O.ClassName + (O.Name.empty() ? "" : " " + O.Name); }

void NoChildren(const TStreamObject& O) {
  if (!O.Children.empty()) LoadError(Describe(O), "it cannot hold " + O.Children.front().ClassName);
}

TReportElement ReadElement(const TStreamObject& O) {
  TReportElement E;
  std::size_t Kind = kElementClasses.size();
  for (std::size_t I = 0; I < kElementClasses.size(); ++I) {
    if (O.ClassName == kElementClasses[I]) Kind = I;
  }
  if (Kind == kElementClasses.size()) LoadError(Describe(O), "unknown element class " + O.ClassName);
  E.Kind = static_cast<TReportElementKind>(Kind);
  E.Name = O.Name;
  NoChildren(O);
  TPropertyReader R(O, Describe(O));
  R.Position("Left", E.Left);
  R.Position("Top", E.Top);
  R.Length("Width", E.Width);
  R.Length("Height", E.Height);
  R.Bool("Save", E.Save);
  R.Int("SaveOrder", E.SaveOrder, 0, 1'000'000);
  if (E.IsText()) {
    R.Text("FontName", E.Font.Name);
    R.Int("FontSize", E.Font.Size, 1, 500);
    R.Bool("FontBold", E.Font.Bold);
    R.Bool("FontItalic", E.Font.Italic);
    R.Bool("FontUnderline", E.Font.Underline);
    R.Int("FontColor", E.Font.Color, 0, 0xFFFFFF);
    R.Enum("Alignment", E.Alignment, kAlignmentNames);
    R.Bool("WordWrap", E.WordWrap);
  }
  switch (E.Kind) {
    case ekLabel: R.Text("Caption", E.Caption); break;
    case ekDataText:
      R.Text("DataPipeline", E.DataPipeline);
      R.Text("DataField", E.DataField);
      R.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekCalcText:
      R.Text("Expression", E.Expression);
      R.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekLine:
    case ekRectangle:
      R.Length("PenWidth", E.PenWidth);
      R.Int("PenColor", E.PenColor, 0, 0xFFFFFF);
      R.Bool("Filled", E.Filled);
      R.Int("FillColor", E.FillColor, 0, 0xFFFFFF);
      break;
    case ekPicture: R.Bytes("Picture", E.Picture); break;
  }
  R.Run();
  if (E.Kind == ekDataText && E.DataField.empty()) LoadError(Describe(O), "it names no data field");
  if (E.Kind == ekLine) {
    // A line's extent may point either way; only its box is a length.
  }
  return E;
}

TStreamObject WriteElement(const TReportElement& E) {
  TStreamObject O;
  O.ClassName = kElementClasses[E.Kind];
  O.Name = E.Name;
  TPropertyWriter W(O);
  const TReportElement D;
  W.Int("Left", E.Left, 0);
  W.Int("Top", E.Top, 0);
  W.Int("Width", E.Width, 0);
  W.Int("Height", E.Height, 0);
  W.Bool("Save", E.Save, false);
  W.Int("SaveOrder", E.SaveOrder, 0);
  if (E.IsText()) {
    W.Text("FontName", E.Font.Name, D.Font.Name);
    W.Int("FontSize", E.Font.Size, D.Font.Size);
    W.Bool("FontBold", E.Font.Bold, false);
    W.Bool("FontItalic", E.Font.Italic, false);
    W.Bool("FontUnderline", E.Font.Underline, false);
    W.Int("FontColor", E.Font.Color, 0);
    W.Enum("Alignment", E.Alignment, raLeft, kAlignmentNames);
    W.Bool("WordWrap", E.WordWrap, false);
  }
  switch (E.Kind) {
    case ekLabel: W.Text("Caption", E.Caption); break;
    case ekDataText:
      W.Text("DataPipeline", E.DataPipeline);
      W.Text("DataField", E.DataField);
      W.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekCalcText:
      W.Text("Expression", E.Expression);
      W.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekLine:
    case ekRectangle:
      W.Int("PenWidth", E.PenWidth, D.PenWidth);
      W.Int("PenColor", E.PenColor, 0);
      W.Bool("Filled", E.Filled, false);
      W.Int("FillColor", E.FillColor, D.FillColor);
      break;
    case ekPicture: W.Bytes("Picture", E.Picture); break;
  }
  return O;
}

}  // namespace

AnsiString TReportDataView::SQLText() const {
  AnsiString S;
  for (std::size_t I = 0; I < SQL.size(); ++I) {
    if (I > 0) S += "\r\n";
    S += SQL[I];
  }
  return S;
}

const TReportBand* TReportTemplate::FindBand(TReportBandKind Kind) const {
  for (const TReportBand& B : Bands) {
    if (B.Kind == Kind) return &B;
  }
  return nullptr;
}

const TReportDataView* TReportTemplate::FindDataView(const AnsiString& PipelineName) const {
  for (const TReportDataView& V : DataViews) {
    if (SameTextAscii(V.PipelineName, PipelineName)) return &V;
  }
  return nullptr;
}

TStreamObject TReportTemplate::ToObject() const {
  TStreamObject Root;
  Root.ClassName = "TReport";
  Root.Name = "Report";
  TPropertyWriter W(Root);
  const TReportPageSetup D;
  W.Int("PaperWidth", PageSetup.PaperWidth, D.PaperWidth);
  W.Int("PaperHeight", PageSetup.PaperHeight, D.PaperHeight);
  W.Int("MarginLeft", PageSetup.MarginLeft, D.MarginLeft);
  W.Int("MarginTop", PageSetup.MarginTop, D.MarginTop);
  W.Int("MarginRight", PageSetup.MarginRight, D.MarginRight);
  W.Int("MarginBottom", PageSetup.MarginBottom, D.MarginBottom);
  W.Text("DataPipeline", DataPipeline);
  W.Enum("NoDataBehaviour", NoDataBehaviour, ndBlankReport, kNoDataNames);
  W.Enum("TextFileDelimiter", TextFileDelimiter, tdTab, kDelimiterNames);
  for (const TReportDataView& V : DataViews) {
    TStreamObject O;
    O.ClassName = "TReportDataView";
    TPropertyWriter VW(O);
    VW.Text("PipelineName", V.PipelineName);
    if (!V.PluginName.empty()) O.Properties.push_back({"PluginName", TStreamValue::Ident(V.PluginName)});
    VW.Text("DatabaseName", V.DatabaseName);
    if (!V.DatabaseType.empty()) O.Properties.push_back({"DatabaseType", TStreamValue::Ident(V.DatabaseType)});
    VW.Lines("SQL", V.SQL);
    Root.Children.push_back(std::move(O));
  }
  for (const TReportSearchField& F : SearchFields) {
    TStreamObject O;
    O.ClassName = "TReportSearchField";
    TPropertyWriter FW(O);
    FW.Text("FieldName", F.FieldName);
    FW.Text("DataPipeline", F.DataPipeline);
    FW.Enum("DataType", F.DataType, sdString, kDataTypeNames);
    FW.Enum("Operator", F.Operator, soEqual, kOperatorNames);
    FW.Bool("ShowAllValues", F.ShowAllValues, true);
    FW.Bool("Mandatory", F.Mandatory, false);
    FW.Text("SearchExpression", F.SearchExpression);
    Root.Children.push_back(std::move(O));
  }
  for (const TReportBand& B : Bands) {
    TStreamObject O;
    O.ClassName = "TReportBand";
    TPropertyWriter BW(O);
    O.Properties.push_back({"BandType", TStreamValue::Ident(kBandNames[B.Kind])});
    BW.Int("Height", B.Height, 0);
    for (const TReportElement& E : B.Elements) O.Children.push_back(WriteElement(E));
    Root.Children.push_back(std::move(O));
  }
  return Root;
}

TReportTemplate TReportTemplate::FromObject(const TStreamObject& Root) {
  if (Root.ClassName != "TReport") LoadError(Describe(Root), "the root object is not a report");
  TReportTemplate T;
  {
    TPropertyReader R(Root, "the report");
    R.Length("PaperWidth", T.PageSetup.PaperWidth);
    R.Length("PaperHeight", T.PageSetup.PaperHeight);
    R.Length("MarginLeft", T.PageSetup.MarginLeft);
    R.Length("MarginTop", T.PageSetup.MarginTop);
    R.Length("MarginRight", T.PageSetup.MarginRight);
    R.Length("MarginBottom", T.PageSetup.MarginBottom);
    R.Text("DataPipeline", T.DataPipeline);
    R.Enum("NoDataBehaviour", T.NoDataBehaviour, kNoDataNames);
    R.Enum("TextFileDelimiter", T.TextFileDelimiter, kDelimiterNames);
    R.Run();
  }
  const TReportPageSetup& P = T.PageSetup;
  if (P.PaperWidth < 10000 || P.PaperHeight < 10000 || P.MarginLeft + P.MarginRight >= P.PaperWidth ||
      P.MarginTop + P.MarginBottom >= P.PaperHeight) {
    LoadError("the report", "the page setup leaves no room to print");
  }
  std::array<bool, 5> SeenBand{};
  for (const TStreamObject& O : Root.Children) {
    if (O.ClassName == "TReportDataView") {
      NoChildren(O);
      TReportDataView V;
      TPropertyReader R(O, Describe(O));
      R.Text("PipelineName", V.PipelineName);
      R.Text("PluginName", V.PluginName);
      R.Text("DatabaseName", V.DatabaseName);
      R.Text("DatabaseType", V.DatabaseType);
      R.Lines("SQL", V.SQL);
      R.Run();
      if (V.PipelineName.empty()) LoadError(Describe(O), "it names no pipeline");
      if (T.FindDataView(V.PipelineName) != nullptr) LoadError(Describe(O), "pipeline " + V.PipelineName + " is named twice");
      if (!IsSelectStatement(V.SQLText())) {
        LoadError("data view " + V.PipelineName, "its SQL is not a SELECT statement");
      }
      T.DataViews.push_back(std::move(V));
    } else if (O.ClassName == "TReportSearchField") {
      NoChildren(O);
      TReportSearchField F;
      TPropertyReader R(O, Describe(O));
      R.Text("FieldName", F.FieldName);
      R.Text("DataPipeline", F.DataPipeline);
      R.Enum("DataType", F.DataType, kDataTypeNames);
      R.Enum("Operator", F.Operator, kOperatorNames);
      R.Bool("ShowAllValues", F.ShowAllValues);
      R.Bool("Mandatory", F.Mandatory);
      R.Text("SearchExpression", F.SearchExpression);
      R.Run();
      if (F.FieldName.empty()) LoadError(Describe(O), "it names no field");
      T.SearchFields.push_back(std::move(F));
    } else if (O.ClassName == "TReportBand") {
      TReportBand B;
      bool HasType = false;
      TPropertyReader R(O, Describe(O));
      R.Enum("BandType", B.Kind, kBandNames);
      R.Length("Height", B.Height);
      R.Run();
      for (const TStreamProperty& Prop : O.Properties) HasType |= Prop.Name == "BandType";
      if (!HasType) LoadError(Describe(O), "it has no BandType");
      if (SeenBand[B.Kind]) LoadError(Describe(O), std::string("the report has two bands ") + kBandNames[B.Kind]);
      SeenBand[B.Kind] = true;
      for (const TStreamObject& C : O.Children) B.Elements.push_back(ReadElement(C));
      T.Bands.push_back(std::move(B));
    } else {
      LoadError(Describe(O), "unknown element class " + O.ClassName);
    }
  }
  return T;
}

const char* SearchOperatorText(TSearchOperator Operator) {
  return Operator < kSearchOperatorCount ? kOperatorTexts[Operator] : "?";
}

bool IsSelectStatement(const AnsiString& Text) {
  std::size_t I = 0;
  for (;;) {
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t' || Text[I] == '\r' || Text[I] == '\n')) ++I;
    if (Text.compare(I, 2, "--") == 0) {
      while (I < Text.size() && Text[I] != '\n') ++I;
    } else if (Text.compare(I, 2, "/*") == 0) {
      std::size_t End = Text.find("*/", I + 2);
      if (End == AnsiString::npos) return false;
      I = End + 2;
    } else {
      break;
    }
  }
  if (Text.size() - I < 6 || !SameTextAscii(Text.substr(I, 6), "SELECT")) return false;
  return I + 6 == Text.size() || !(std::isalnum(static_cast<unsigned char>(Text[I + 6])) || Text[I + 6] == '_');
}

}  // namespace diridi
