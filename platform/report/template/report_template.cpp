/*
 * Turns a report template into a tree of stream objects and back, refusing a tree that breaks the
 * template's rules. Data views, search fields, elements and the root each have one Map function
 * listing their properties; ToObject runs it with a writer, which appends properties at once,
 * while FromObject runs it with a reader, which first binds names to fields and fills them in Run.
 * Defaults come from freshly built structs, so a property the writer leaves out reads back as the
 * same value. Bands have no Map function and are handled in ToObject and FromObject themselves.
 */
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
// The index is the TReportElementKind: ReadElement casts the position found here to the kind, and
// ToObject picks the class name by kind. A new kind needs its entry at the same position.
constexpr std::array<const char*, 6> kElementClasses = {"TReportLabel",     "TReportDataText", "TReportCalcText",
                                                        "TReportLine",      "TReportRectangle", "TReportPicture"};
// The stored names begin with ta and the enumerators with ra, so only the position links them:
// taCenter at 1 is raCenter.
constexpr std::array<const char*, 3> kAlignmentNames = {"taLeft", "taCenter", "taRight"};
constexpr std::array<const char*, kSearchOperatorCount> kOperatorNames = {
    "soEqual", "soNotEqual", "soLessThan", "soLessThanOrEqual", "soGreaterThan", "soGreaterThanOrEqual", "soLike",
    "soNotLike", "soBetween", "soNotBetween", "soInList", "soNotInList", "soBlank", "soNotBlank"};
// Wording for SearchOperatorText, not stored names. Both operator tables follow TSearchOperator,
// so soBetween, code 8, sits at index 8 in each.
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

// Never returns, so callers need no return of their own after a failed check.
[[noreturn]] void LoadError(const std::string& Where, const std::string& What) {
  RaiseReportError("Cannot load the report template: " + Where + ": " + What);
}

// One description of each class's properties serves both directions: the
// Map functions below call a reader (which binds each name to the field it
// fills) or a writer (which writes the fields that differ from their
// defaults) with the same list.

// Reads the properties of one object, each by a handler of its name.
class TPropertyReader {
 public:
  // Keeps a reference to O, and the handlers keep references to the fields they fill, so both must
  // outlive Run. The handlers also hold this, so a reader must not be copied or moved once a name
  // is bound.
  TPropertyReader(const TStreamObject& O, std::string Where) : FObject(O), FWhere(std::move(Where)) {}

  // The default is unused because Into already holds it from its struct's initialiser and stays
  // untouched when the property is absent.
  void Int(const char* Name, Integer& Into, Integer /*Default*/, Integer Min, Integer Max) {
    FHandlers[Name] = [this, Name, &Into, Min, Max](const TStreamValue& V) {
      // The range is tested on the wide value before it is narrowed: a Width of 5,000,000,000 is
      // refused here instead of being cut down to some smaller number.
      if (!V.IsInteger() || V.Int < Min || V.Int > Max) {
        Bad(Name, "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max));
      }
      Into = static_cast<Integer>(V.Int);
    };
  }
  void Length(const char* Name, Integer& Into, Integer Default) { Int(Name, Into, Default, 0, kMaxLength); }
  void Position(const char* Name, Integer& Into, Integer Default) { Int(Name, Into, Default, -kMaxLength, kMaxLength); }
  void Colour(const char* Name, Integer& Into, Integer Default) { Int(Name, Into, Default, 0, 0xFFFFFF); }
  void Bool(const char* Name, bool& Into, bool /*Default*/) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkTrue && V.Kind != TStreamValue::vkFalse) Bad(Name, "True or False");
      Into = V.Kind == TStreamValue::vkTrue;
    };
  }
  // A text, written as a string or (Ident) as an identifier; either reads.
  void Text(const char* Name, AnsiString& Into, const AnsiString& /*Default*/ = {}) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkString && V.Kind != TStreamValue::vkIdent) Bad(Name, "a text");
      Into = V.Text;
    };
  }
  void Ident(const char* Name, AnsiString& Into) { Text(Name, Into); }
  void Lines(const char* Name, std::vector<AnsiString>& Into) {
    FHandlers[Name] = [this, Name, &Into](const TStreamValue& V) {
      if (V.Kind != TStreamValue::vkList) Bad(Name, "a list of texts");
      // A property may occur twice in the tree; clearing first makes the later list replace the
      // earlier one, as happens with single values.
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
  void Enum(const char* Name, E& Into, E /*Default*/, const std::array<const char*, N>& Names) {
    // Matches an identifier only, exactly and by case, so 'taCenter' in quotes is refused although
    // Text would take it. Names is captured by reference and has to outlive Run, as the constant
    // tables above do.
    FHandlers[Name] = [this, Name, &Into, &Names](const TStreamValue& V) {
      if (V.Kind == TStreamValue::vkIdent) {
        for (std::size_t I = 0; I < N; ++I) {
          if (V.Text == Names[I]) {
            Into = static_cast<E>(I);
            return;
          }
        }
      }
      // Reached when the value is no identifier or matches no name; the message then lists the
      // choices, such as "one of tdTab, tdComma".
      std::string List;
      for (const char* N1 : Names) List += (List.empty() ? "" : ", ") + std::string(N1);
      Bad(Name, "one of " + List);
    };
  }
  // Call this after all names are bound. It walks the properties present in the object, not the
  // handlers, so absent ones keep their defaults and a repeated one takes its last value.
  void Run() {
    for (const TStreamProperty& P : FObject.Properties) {
      auto It = FHandlers.find(P.Name);
      if (It == FHandlers.end()) LoadError(FWhere, "unknown property " + P.Name);
      It->second(P.Value);
    }
  }

 private:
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
  // Each method appends to O when called, so the order of calls in a Map function is the order of
  // properties in the stored form.
  explicit TPropertyWriter(TStreamObject& O) : FObject(O) {}
  // The two limits are unnamed because ranges are checked on reading; they are accepted so that
  // one call in a Map function fits both classes.
  void Int(const char* Name, Integer Value, Integer Default, Integer, Integer) {
    if (Value != Default) Put(Name, TStreamValue::Integer(Value));
  }
  void Length(const char* Name, Integer Value, Integer Default) { Int(Name, Value, Default, 0, 0); }
  void Position(const char* Name, Integer Value, Integer Default) { Int(Name, Value, Default, 0, 0); }
  void Colour(const char* Name, Integer Value, Integer Default) { Int(Name, Value, Default, 0, 0); }
  void Bool(const char* Name, bool Value, bool Default) {
    if (Value != Default) Put(Name, TStreamValue::Boolean(Value));
  }
  void Text(const char* Name, const AnsiString& Value, const AnsiString& Default = {}) {
    if (Value != Default) Put(Name, TStreamValue::String(Value));
  }
  void Ident(const char* Name, const AnsiString& Value) {
    if (!Value.empty()) Put(Name, TStreamValue::Ident(Value));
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
  template <typename E, std::size_t N>
  void Enum(const char* Name, E Value, E Default, const std::array<const char*, N>& Names) {
    // Names is indexed by the value itself, so the table must have an entry for each enumerator.
    if (Value != Default) Put(Name, TStreamValue::Ident(Names[Value]));
  }

 private:
  void Put(const char* Name, TStreamValue V) { FObject.Properties.push_back({Name, std::move(V)}); }
  TStreamObject& FObject;
};

// TThing is the class, const for writing; M a reader or a writer.
template <typename TMap, typename TThing>
void MapRoot(TMap& M, TThing& T) {
  // Changing an initialiser in the struct changes what stored templates mean: one saved with a
  // MarginLeft of 6350 holds no such property, and would load with whatever the new default is.
  static const TReportTemplate D;
  M.Length("PaperWidth", T.PageSetup.PaperWidth, D.PageSetup.PaperWidth);
  M.Length("PaperHeight", T.PageSetup.PaperHeight, D.PageSetup.PaperHeight);
  M.Length("MarginLeft", T.PageSetup.MarginLeft, D.PageSetup.MarginLeft);
  M.Length("MarginTop", T.PageSetup.MarginTop, D.PageSetup.MarginTop);
  M.Length("MarginRight", T.PageSetup.MarginRight, D.PageSetup.MarginRight);
  M.Length("MarginBottom", T.PageSetup.MarginBottom, D.PageSetup.MarginBottom);
  M.Text("DataPipeline", T.DataPipeline);
  M.Enum("NoDataBehaviour", T.NoDataBehaviour, D.NoDataBehaviour, kNoDataNames);
  M.Enum("TextFileDelimiter", T.TextFileDelimiter, D.TextFileDelimiter, kDelimiterNames);
}

// Needs no object of defaults, since these fields all start empty and the writer leaves out empty
// values.
template <typename TMap, typename TThing>
void MapDataView(TMap& M, TThing& V) {
  M.Text("PipelineName", V.PipelineName);
  M.Ident("PluginName", V.PluginName);
  M.Text("DatabaseName", V.DatabaseName);
  M.Ident("DatabaseType", V.DatabaseType);
  M.Lines("SQL", V.SQL);
}

template <typename TMap, typename TThing>
void MapSearchField(TMap& M, TThing& F) {
  static const TReportSearchField D;
  M.Text("FieldName", F.FieldName);
  M.Text("DataPipeline", F.DataPipeline);
  M.Enum("DataType", F.DataType, D.DataType, kDataTypeNames);
  M.Enum("Operator", F.Operator, D.Operator, kOperatorNames);
  // Starts as True, so it is stored only when False; Mandatory is the reverse.
  M.Bool("ShowAllValues", F.ShowAllValues, D.ShowAllValues);
  M.Bool("Mandatory", F.Mandatory, D.Mandatory);
  M.Text("SearchExpression", F.SearchExpression);
}

// The element's kind is known beforehand (its class).
template <typename TMap, typename TThing>
void MapElement(TMap& M, TThing& E) {
  static const TReportElement D;
  M.Position("Left", E.Left, D.Left);
  M.Position("Top", E.Top, D.Top);
  M.Length("Width", E.Width, D.Width);
  M.Length("Height", E.Height, D.Height);
  M.Bool("Save", E.Save, D.Save);
  M.Int("SaveOrder", E.SaveOrder, D.SaveOrder, 0, 1'000'000);
  // The kind decides which names are bound, so a FontName on a rectangle is an unknown property
  // when read, and a rectangle's font is not stored when written.
  if (E.IsText()) {
    M.Text("FontName", E.Font.Name, D.Font.Name);
    M.Int("FontSize", E.Font.Size, D.Font.Size, 1, 500);
    M.Bool("FontBold", E.Font.Bold, D.Font.Bold);
    M.Bool("FontItalic", E.Font.Italic, D.Font.Italic);
    M.Bool("FontUnderline", E.Font.Underline, D.Font.Underline);
    M.Colour("FontColor", E.Font.Color, D.Font.Color);
    M.Enum("Alignment", E.Alignment, D.Alignment, kAlignmentNames);
    M.Bool("WordWrap", E.WordWrap, D.WordWrap);
  }
  switch (E.Kind) {
    case ekLabel: M.Text("Caption", E.Caption); break;
    case ekDataText:
      M.Text("DataPipeline", E.DataPipeline);
      M.Text("DataField", E.DataField);
      M.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekCalcText:
      M.Text("Expression", E.Expression);
      M.Text("DisplayFormat", E.DisplayFormat);
      break;
    case ekLine:
    case ekRectangle:
      M.Length("PenWidth", E.PenWidth, D.PenWidth);
      M.Colour("PenColor", E.PenColor, D.PenColor);
      M.Bool("Filled", E.Filled, D.Filled);
      M.Colour("FillColor", E.FillColor, D.FillColor);
      break;
    case ekPicture: M.Bytes("Picture", E.Picture); break;
  }
}

// Gives the class and, if there is one, the name, as in "TReportLabel Title", to locate an object
// in an error message.
std::string Describe(const TStreamObject& O) { return O.ClassName + (O.Name.empty() ? "" : " " + O.Name); }

void NoChildren(const TStreamObject& O) {
  if (!O.Children.empty()) LoadError(Describe(O), "it cannot hold " + O.Children.front().ClassName);
}

// Reads O's properties into Thing with Map.
template <typename TThing>
void ReadProperties(const TStreamObject& O, TThing& Thing, void (*Map)(TPropertyReader&, TThing&)) {
  // Map only records where each value goes and Run does the reading, so the order of properties in
  // the stream does not matter.
  TPropertyReader R(O, Describe(O));
  Map(R, Thing);
  R.Run();
}

template <typename TThing>
TStreamObject WriteProperties(const char* ClassName, const AnsiString& Name, const TThing& Thing,
                              void (*Map)(TPropertyWriter&, const TThing&)) {
  TStreamObject O;
  O.ClassName = ClassName;
  O.Name = Name;
  TPropertyWriter W(O);
  Map(W, Thing);
  return O;
}

TReportElement ReadElement(const TStreamObject& O) {
  TReportElement E;
  // The table's size stands for "not found", as no valid index reaches it.
  std::size_t Kind = kElementClasses.size();
  for (std::size_t I = 0; I < kElementClasses.size(); ++I) {
    if (O.ClassName == kElementClasses[I]) Kind = I;
  }
  if (Kind == kElementClasses.size()) LoadError(Describe(O), "unknown element class " + O.ClassName);
  // Has to be set before ReadProperties, because MapElement binds names by kind.
  E.Kind = static_cast<TReportElementKind>(Kind);
  E.Name = O.Name;
  NoChildren(O);
  ReadProperties<TReportElement>(O, E, MapElement);
  // Can only be judged once the properties are read. The pipeline may stay empty, the field may
  // not.
  if (E.Kind == ekDataText && E.DataField.empty()) LoadError(Describe(O), "it names no data field");
  return E;
}

}  // namespace

// Breaks go between the lines and none after the last: "SELECT *" and "FROM T" give "SELECT
// *\r\nFROM T". No lines give an empty text, for which FromObject refuses the data view.
AnsiString TReportDataView::SQLText() const {
  AnsiString S;
  for (std::size_t I = 0; I < SQL.size(); ++I) {
    if (I > 0) S += "\r\n";
    S += SQL[I];
  }
  return S;
}

// The pointer leads into Bands, so adding or removing bands can invalidate it.
const TReportBand* TReportTemplate::FindBand(TReportBandKind Kind) const {
  for (const TReportBand& B : Bands) {
    if (B.Kind == Kind) return &B;
  }
  return nullptr;
}

// Names compare without regard to case, which is why FromObject treats Orders and ORDERS as the
// same pipeline. The pointer leads into DataViews.
const TReportDataView* TReportTemplate::FindDataView(const AnsiString& PipelineName) const {
  for (const TReportDataView& V : DataViews) {
    if (SameTextAscii(V.PipelineName, PipelineName)) return &V;
  }
  return nullptr;
}

// Children go out as data views, then search fields, then bands, each group in its vector's order.
// FromObject takes them in any order, so a tree that mixes them comes back regrouped.
TStreamObject TReportTemplate::ToObject() const {
  TStreamObject Root = WriteProperties<TReportTemplate>("TReport", "Report", *this, MapRoot);
  for (const TReportDataView& V : DataViews) {
    Root.Children.push_back(WriteProperties<TReportDataView>("TReportDataView", {}, V, MapDataView));
  }
  for (const TReportSearchField& F : SearchFields) {
    Root.Children.push_back(WriteProperties<TReportSearchField>("TReportSearchField", {}, F, MapSearchField));
  }
  for (const TReportBand& B : Bands) {
    TStreamObject O;
    O.ClassName = "TReportBand";
    // Written even for bkDetail, the default, because FromObject demands a BandType.
    O.Properties.push_back({"BandType", TStreamValue::Ident(kBandNames[B.Kind])});
    if (B.Height != 0) O.Properties.push_back({"Height", TStreamValue::Integer(B.Height)});
    for (const TReportElement& E : B.Elements) {
      O.Children.push_back(WriteProperties<TReportElement>(kElementClasses[E.Kind], E.Name, E, MapElement));
    }
    Root.Children.push_back(std::move(O));
  }
  return Root;
}

TReportTemplate TReportTemplate::FromObject(const TStreamObject& Root) {
  if (Root.ClassName != "TReport") LoadError(Describe(Root), "the root object is not a report");
  TReportTemplate T;
  {
    TPropertyReader R(Root, "the report");
    MapRoot(R, T);
    R.Run();
  }
  const TReportPageSetup& P = T.PageSetup;
  // Length has already limited each value to 10,000,000, so the margin sums cannot overflow. On
  // the default page 6350 + 6350 = 12700 is compared with a width of 215900; margins equal to the
  // paper size are refused too, as nothing would be left.
  if (P.PaperWidth < 10000 || P.PaperHeight < 10000 || P.MarginLeft + P.MarginRight >= P.PaperWidth ||
      P.MarginTop + P.MarginBottom >= P.PaperHeight) {
    LoadError("the report", "the page setup leaves no room to print");
  }
  // Indexed by band kind, which stays in range because Enum assigns only positions found in
  // kBandNames.
  std::array<bool, 5> SeenBand{};
  for (const TStreamObject& O : Root.Children) {
    if (O.ClassName == "TReportDataView") {
      NoChildren(O);
      TReportDataView V;
      ReadProperties<TReportDataView>(O, V, MapDataView);
      if (V.PipelineName.empty()) LoadError(Describe(O), "it names no pipeline");
      // Has to run before V is appended, or V would find itself.
      if (T.FindDataView(V.PipelineName) != nullptr) {
        LoadError(Describe(O), "pipeline " + V.PipelineName + " is named twice");
      }
      if (!IsSelectStatement(V.SQLText())) {
        LoadError("data view " + V.PipelineName, "its SQL is not a SELECT statement");
      }
      T.DataViews.push_back(std::move(V));
    } else if (O.ClassName == "TReportSearchField") {
      NoChildren(O);
      TReportSearchField F;
      ReadProperties<TReportSearchField>(O, F, MapSearchField);
      if (F.FieldName.empty()) LoadError(Describe(O), "it names no field");
      T.SearchFields.push_back(std::move(F));
    } else if (O.ClassName == "TReportBand") {
      TReportBand B;
      TPropertyReader R(O, Describe(O));
      R.Enum("BandType", B.Kind, bkDetail, kBandNames);
      R.Length("Height", B.Height, 0);
      R.Run();
      bool HasType = false;
      // B.Kind starts as bkDetail, so its value after Run cannot show whether BandType was given;
      // the property list is searched instead.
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
  // A value past the table gives "?" instead of a read beyond its end.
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
      // A comment left open swallows the rest of the text, so no SELECT can follow.
      if (End == AnsiString::npos) return false;
      I = End + 2;
    } else {
      break;
    }
  }
  if (Text.size() - I < 6 || !SameTextAscii(Text.substr(I, 6), "SELECT")) return false;
  // The word must end here: "SELECT*" passes and "SELECTED" does not. The cast matters because
  // isalnum is undefined for the negative values that bytes above 127 can have as plain char.
  return I + 6 == Text.size() || !(std::isalnum(static_cast<unsigned char>(Text[I + 6])) || Text[I + 6] == '_');
}

}  // namespace diridi
