// Loading templates: where the stream begins in a stored blob, the model's
// own checks, and the text form as the template import rewrites it.
#include "platform/report/template/template_loader.h"

#include <gtest/gtest.h>

#include <cctype>

#include "engine/foundation/values/little_endian.h"
#include "platform/report/report_error.h"

namespace diridi {
namespace {

// The tests edit and search this text by its exact spelling, so a change to indent or wording can
// break them. The band's Height is the one followed by a line starting "    object", and that is
// how ModelChecksFailTheLoad hits it and not the element's Height.
const char kSmallTemplate[] =
    "object Report: TReport\n"
    "  DataPipeline = 'Items'\n"
    "  object TReportDataView\n"
    "    PipelineName = 'Items'\n"
    "    PluginName = daADS\n"
    "    DatabaseType = dtAdvantage\n"
    "    SQL = (\n"
    "      'SELECT * FROM Items')\n"
    "  end\n"
    "  object TReportBand\n"
    "    BandType = btDetail\n"
    "    Height = 5000\n"
    "    object Name: TReportDataText\n"
    "      Width = 20000\n"
    "      Height = 5000\n"
    "      DataField = 'Name'\n"
    "    end\n"
    "  end\n"
    "end\n";

// Goes through the model and back, so the blob is what SaveToBinary itself writes and ends exactly
// where the stream ends. The truncation and trailing-byte cases rely on that exact end.
std::vector<Byte> Binary() { return TReportTemplate::LoadFromText(kSmallTemplate).SaveToBinary(); }

// Fixed filler bytes that repeat on every run: 3, 10, 17, 24 and so on. Read as a little-endian
// Int32, the first four give 0x18110A03, far past the end of every blob built here, so plain junk
// does not pass for a blob that holds an offset.
std::vector<Byte> Junk(std::size_t N) {
  std::vector<Byte> B(N);
  for (std::size_t I = 0; I < N; ++I) B[I] = static_cast<Byte>(I * 7 + 3);
  return B;
}

std::vector<Byte> Join(std::vector<Byte> A, const std::vector<Byte>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Case-insensitive replacement, as the template import renames drivers.
std::string ReplaceNoCase(std::string S, const std::string& From, const std::string& To) {
  auto Lower = [](std::string X) {
    for (char& C : X) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return X;
  };
  const std::string L = Lower(From);
  // The text is lowered afresh each round because S has just changed; lowering keeps the length,
  // so P fits S as well. The search resumes behind the inserted text, so a To that contains From
  // is not replaced again.
  for (std::size_t P = Lower(S).find(L); P != std::string::npos; P = Lower(S).find(L, P + To.size())) {
    S.replace(P, From.size(), To);
  }
  return S;
}

TEST(TemplateLoaderTest, WhereTheStreamBegins) {
  const std::vector<Byte> T = Binary();
  // The first four bytes hold 120 and the junk is then cut to 120 bytes, so the stream joined on
  // starts exactly where the number says. The two numbers must be changed together.
  std::vector<Byte> AtHeld = Junk(200);
  PutInt32LE(AtHeld.data(), 120);
  AtHeld.resize(120);
  AtHeld = Join(AtHeld, T);
  // 5000 lies outside the 64-byte blob, and the -8 below lies before its start. Both must end in
  // the ordinary "not found" error, not in a read outside the blob.
  std::vector<Byte> HeldPastEnd = Junk(64);
  PutInt32LE(HeldPastEnd.data(), 5000);
  std::vector<Byte> HeldNegative = Junk(64);
  PutInt32LE(HeldNegative.data(), -8);
  // One zero byte after the stream is accepted as a null marker, while a second one counts as
  // stray data. The two blobs differ by that single byte, to pin the limit.
  std::vector<Byte> Marked = T;
  Marked.push_back(0);
  std::vector<Byte> TwoMarkers = Marked;
  TwoMarkers.push_back(0);
  const struct {
    const char* Name;
    std::vector<Byte> Blob;
    // The offset handed to the loader, not always the place of the stream: several cases ask for
    // 1385 and still load from 0 or from the offset held in the blob.
    std::size_t Offset;
    const char* Error;  // nullptr: loads
  } Cases[] = {
      {"stream at 1385", Join(Junk(1385), T), 1385, nullptr},
      {"stream at 0, offset 1385 asked", T, 1385, nullptr},
      {"stream at 0 with an import's null marker", Marked, 1385, nullptr},
      {"stream at the Int32 offset", AtHeld, 1385, nullptr},
      {"no stream", Junk(3000), 1385, "No report template was found"},
      {"empty blob", {}, 1385, "No report template was found"},
      {"truncated", std::vector<Byte>(T.begin(), T.end() - 3), 1385, "it ends too early"},
      {"truncated behind a header", Join(Junk(1385), std::vector<Byte>(T.begin(), T.begin() + 20)), 1385,
       "it ends too early"},
      {"two trailing null markers", TwoMarkers, 0, "data follows the report"},
      {"Int32 offset past the end", HeldPastEnd, 1385, "No report template was found"},
      {"negative Int32 offset", HeldNegative, 1385, "No report template was found"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (C.Error == nullptr) {
      // Comparing a property shows that the right bytes were read as a template, which a load
      // without an exception would not show by itself.
      EXPECT_EQ("Items", LoadTemplateFromMemory(C.Blob.data(), C.Blob.size(), C.Offset).DataPipeline);
      continue;
    }
    try {
      LoadTemplateFromMemory(C.Blob.data(), C.Blob.size(), C.Offset);
      // Reached only when the load raised nothing. The failure is recorded without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const EReportError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Error), std::string::npos) << E.what();
    }
  }
}

// Each case spoils one spot of a template that otherwise loads, so the error can only come from
// that spot. Only part of the message is compared, which leaves the wording around it free.
TEST(TemplateLoaderTest, ModelChecksFailTheLoad) {
  const struct {
    const char* From;
    const char* To;
    const char* Error;
  } Cases[] = {
      {"TReportDataText", "TReportChart", "unknown element class TReportChart"},
      {"'SELECT * FROM Items'", "'DELETE FROM Items'", "its SQL is not a SELECT statement"},
      {"Height = 5000\n    object", "Height = -5\n    object", "property Height must be a whole number"},
      {"DataField = 'Name'", "DataFeld = 'Name'", "unknown property DataFeld"},
      {"BandType = btDetail", "BandType = btSide", "property BandType must be one of"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.To);
    std::string Text = kSmallTemplate;
    const std::size_t P = Text.find(C.From);
    // Stops the test when the template no longer holds the text to spoil; without it, replace
    // would throw std::out_of_range for a position of npos.
    ASSERT_NE(P, std::string::npos);
    Text.replace(P, std::strlen(C.From), C.To);
    try {
      TReportTemplate::LoadFromText(Text);
      ADD_FAILURE() << "loaded";
    } catch (const EReportError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Error), std::string::npos) << E.what();
    }
  }
}

TEST(TemplateLoaderTest, RenamedTextFormLoads) {
  // Follows a template through the import: binary to text, drivers renamed in the text, back to
  // binary, then one null byte at the end. The result is loaded with offset 1385 although the
  // stream starts at 0.
  std::string Text = ObjectBinaryToText(Binary());
  Text = ReplaceNoCase(ReplaceNoCase(Text, "daADS", "daDIRIDI"), "dtAdvantage", "dtDIRIDI");
  std::vector<Byte> Stored = ObjectTextToBinary(Text);
  Stored.push_back(0);
  const TReportTemplate T = LoadTemplateFromMemory(Stored.data(), Stored.size(), 1385);
  ASSERT_EQ(1u, T.DataViews.size());
  EXPECT_EQ("daDIRIDI", T.DataViews[0].PluginName);
  EXPECT_EQ("dtDIRIDI", T.DataViews[0].DatabaseType);
}

// A template using every class, property and named value, without SQL:
// its text form holds none of the texts the template import looks for.
TEST(TemplateLoaderTest, TextFormCarriesNoImportMarkers) {
  TReportTemplate T;
  T.DataPipeline = "P";
  T.NoDataBehaviour = ndBlankPage;
  T.TextFileDelimiter = tdComma;
  T.PageSetup.PaperWidth = 200000;
  for (int Op = 0; Op < kSearchOperatorCount; ++Op) {
    TReportSearchField F;
    F.FieldName = "F";
    F.DataPipeline = "P";
    F.Operator = static_cast<TSearchOperator>(Op);
    // The remainder runs through the values 0 to 7 over and over, so the cast stays in that range
    // however many operators there are.
    F.DataType = static_cast<TSearchDataType>(Op % 8);
    F.ShowAllValues = false;
    F.Mandatory = true;
    F.SearchExpression = "v";
    T.SearchFields.push_back(F);
  }
  for (int B = 0; B < 5; ++B) {
    TReportBand Band;
    Band.Kind = static_cast<TReportBandKind>(B);
    Band.Height = 1000;
    // Six elements in each of five bands make 30, so every element kind is paired with every band
    // kind. K % 3 gives each alignment value from 0 to 2 twice in a band.
    for (int K = 0; K < 6; ++K) {
      TReportElement E;
      E.Kind = static_cast<TReportElementKind>(K);
      E.Name = "E" + std::to_string(K);
      E.Left = E.Top = E.Width = E.Height = 5;
      E.Caption = E.DataPipeline = E.DataField = E.DisplayFormat = E.Expression = "x";
      E.Font = {"Serif", 12, true, true, true, 255};
      E.Alignment = static_cast<TReportAlignment>(K % 3);
      E.WordWrap = E.Filled = E.Save = true;
      E.PenWidth = E.PenColor = E.FillColor = E.SaveOrder = 7;
      E.Picture = {1, 2};
      Band.Elements.push_back(E);
    }
    T.Bands.push_back(Band);
  }
  std::string Text = T.SaveToText();
  // The markers below are in capitals, so the text is raised to match them in whatever case it was
  // written.
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  for (const char* Marker :
       {"CONVERT(", "TIMESTAMPDIFF(", "TIMESTAMPADD(", "CURRDATE(", "CURRENT_DATE(", "CURRENT_TIME(",
        "CURRENT_TIMESTAMP(", "CURTIME(", "NOW(", "MONTH(", "HOUR(", "MINUTE(", "SECOND(", "WEEK(", "YEAR(",
        "DAYOFWEEK(", "DAYOFYEAR(", "MONTHNAME(", "DAYOFMONTH(", "DAYNAME(", "QUARTER(", "SQL_", "IIF(", "DAADS",
        "DTADVANTAGE"}) {
    EXPECT_EQ(std::string::npos, Text.find(Marker)) << Marker;
  }
  // And the model reads back what it wrote.
  EXPECT_EQ(T.SaveToText(), TReportTemplate::LoadFromText(T.SaveToText()).SaveToText());
}

}  // namespace
}  // namespace diridi
