// The ".rtm" header, item types, SQL markers and driver renames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "apps/posserver/sample_reports.h"
#include "datacreator/import/template_file.h"
#include "engine/foundation/exceptions.h"
#include "platform/format/date_time_text.h"
#include "platform/report/template/object_stream.h"

namespace datacreator {
namespace {

using namespace diridi;

// The "Staff List" sample as a complete file, with When as both of its dates.
std::vector<Byte> SampleFile(TDateTime When) {
  return posserver::TemplateFile(posserver::ImportSampleReports()[0], When);
}

TEST(TemplateHeaderTest, ReadsEveryFieldOfTheHeader) {
  const TDateTime When = EncodeDateTime(2024, 2, 29, 13, 45, 30, 0);
  std::vector<Byte> File = SampleFile(When);
  // Four different bytes, so that a wrong offset or a wrong byte order changes the value read.
  const std::int32_t Factory = 0x01020304;
  std::memcpy(File.data() + 125, &Factory, 4);
  // The length byte of the password, with its characters behind it.
  File[380] = 4;
  std::memcpy(File.data() + 381, "abcd", 4);
  const TReportTemplateHeader H = ReadTemplateHeader(File.data(), File.size());
  EXPECT_EQ(H.FolderName, "Staff");
  EXPECT_EQ(H.Author, "Norvale");
  EXPECT_EQ(H.Version, "1.0");
  EXPECT_EQ(H.Category, "Staff");
  EXPECT_EQ(H.FactoryReport, 0x01020304);
  EXPECT_EQ(H.Description, "Staff members with their status");
  EXPECT_EQ(H.Password, "abcd");
  // The dates are stored as the bytes of a double, so they come back exactly and can be compared
  // without a tolerance.
  EXPECT_EQ(H.DateCreated, When);
  EXPECT_EQ(H.DateModified, When);
}

TEST(TemplateHeaderTest, ShortAndCorruptFiles) {
  const std::vector<Byte> Good = SampleFile(EncodeDate(2024, 1, 1));
  struct Case {
    const char* What;
    std::vector<Byte> Bytes;
    const char* Error;  // nullptr: accepted
  };
  // Overwrites bytes of a copy and does not lengthen it, so Offset and With must fit within the
  // file.
  auto Patched = [&](std::size_t Offset, std::vector<Byte> With) {
    std::vector<Byte> B = Good;
    std::copy(With.begin(), With.end(), B.begin() + static_cast<std::ptrdiff_t>(Offset));
    return B;
  };
  auto WithDate = [&](std::size_t Offset, double Date) {
    std::vector<Byte> B = Good;
    std::memcpy(B.data() + Offset, &Date, 8);
    return B;
  };
  // The two dates are the header's last fields, 8 bytes each at 401 and 409, which gives the 417
  // bytes asked for. One byte less is refused, while exactly 417 pass, although no template
  // follows. The date 1e12 is a finite number and is refused for its range.
  const std::vector<Case> Cases{
      {"empty", {}, "it holds 0 bytes, fewer than the 417 of a report template file"},
      {"one byte", {0}, "it holds 1 bytes, fewer than the 417 of a report template file"},
      {"header cut short", std::vector<Byte>(Good.begin(), Good.begin() + 416),
       "it holds 416 bytes, fewer than the 417 of a report template file"},
      {"header alone", std::vector<Byte>(Good.begin(), Good.begin() + 417), nullptr},
      {"created NaN", WithDate(401, std::numeric_limits<double>::quiet_NaN()), "its header holds no valid dates"},
      {"modified infinite", WithDate(409, std::numeric_limits<double>::infinity()),
       "its header holds no valid dates"},
      {"modified past 9999", WithDate(409, 1e12), "its header holds no valid dates"},
      {"length bytes at their largest", Patched(1, {255}), nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    if (C.Error == nullptr) {
      EXPECT_NO_THROW(ReadTemplateHeader(C.Bytes.data(), C.Bytes.size()));
    } else {
      try {
        ReadTemplateHeader(C.Bytes.data(), C.Bytes.size());
        ADD_FAILURE() << "accepted";
      } catch (const EDIRIDIError& E) {
        // The whole wording is compared because users see it: the import puts it behind "was not
        // imported: " in its log.
        EXPECT_STREQ(E.what(), C.Error);
      }
    }
  }
}

TEST(TemplateHeaderTest, LengthBytesAboveTheirAreaAreCutToIt) {
  // Every byte is the same letter, so a text read past its area would show as too many of them.
  std::vector<Byte> File(417, 'x');
  // Each text: its offset, its area, and a length byte past the area.
  const struct {
    std::size_t Offset, Area;
    AnsiString TReportTemplateHeader::*Field;
  } Texts[] = {{1, 50, &TReportTemplateHeader::FolderName},  {52, 30, &TReportTemplateHeader::Author},
               {83, 10, &TReportTemplateHeader::Version},     {94, 30, &TReportTemplateHeader::Category},
               {129, 250, &TReportTemplateHeader::Description}, {380, 15, &TReportTemplateHeader::Password}};
  for (const auto& T : Texts) File[T.Offset] = 255;
  // Eight bytes of 'x' read as a double far outside the valid dates, so both dates need a real
  // value or the header would be refused before the texts could be compared.
  const double Date = 45000;
  std::memcpy(File.data() + 401, &Date, 8);
  std::memcpy(File.data() + 409, &Date, 8);
  const TReportTemplateHeader H = ReadTemplateHeader(File.data(), File.size());
  for (const auto& T : Texts) {
    EXPECT_EQ(H.*T.Field, AnsiString(T.Area, 'x')) << T.Offset;
  }
}

TEST(TemplateFileTest, ItemTypeByExtensionInAnyCase) {
  // The last extension of the file name decides: ".ctm.rtm" is an ".rtm", and the dot in the
  // directory "/r.dtm" does not count. An unknown or missing extension gives 1, as ".rtm" does.
  const std::vector<std::pair<const char*, Integer>> Cases{
      {"/r/Sales.rtm", 1}, {"/r/Sales.DTM", 3}, {"/r/Sales.dtm", 3}, {"/r/Sales.Ctm", 2},
      {"/r/Sales", 1},     {"/r.dtm/Sales", 1}, {"/r/Sales.dtmx", 1}, {"/r/Sales.ctm.rtm", 1}};
  for (const auto& [Name, Type] : Cases) EXPECT_EQ(ItemTypeOfFile(Name), Type) << Name;
}

TEST(TemplateFileTest, SqlMarkersAndDriverRenames) {
  // Markers depend on case and include their parenthesis: "iif(" counts, "IIF (" and "NOW ()" do
  // not.
  const std::vector<std::pair<const char*, bool>> Markers{
      {"SELECT iif(a > 1, 2, 3) FROM t", true}, {"SELECT IIF (a) FROM t", false},
      {"WHERE Year(d) = 2024", true},             {"SQL_TSI_DAY", true},
      {"CURRENT_TIMESTAMP()", true},              {"SELECT a FROM t", false},
      {"convert(x)", true},                       {"NOW ()", false}};
  for (const auto& [Text, Marked] : Markers) EXPECT_EQ(HasSqlMarker(Text), Marked) << Text;

  // The driver names, unlike the SQL markers, are found in any case.
  EXPECT_EQ(RenameDrivers("PluginName = DAads\nDatabaseType = dtADVANTAGE"),
            "PluginName = daDIRIDI\nDatabaseType = dtDIRIDI");
  // Names that touch are each replaced, so the search has to go on right behind a replacement.
  EXPECT_EQ(RenameDrivers("daADSdaads dtAdvantagedtAdvantage"), "daDIRIDIdaDIRIDI dtDIRIDIdtDIRIDI");
  EXPECT_EQ(RenameDrivers("daAD"), "daAD");
}

TEST(TemplateFileTest, ConvertTemplateRenamesMarksAndEndsWithTheNullMarker) {
  const posserver::TSampleReport& Product = posserver::ImportSampleReports()[1];
  const std::vector<Byte> Body = posserver::TemplateBinary(Product);
  // Starts as true, so that the false checked below can come from ConvertTemplate() alone.
  bool Marked = true;
  const std::vector<Byte> Stored = ConvertTemplate(Body.data(), Body.size(), Marked);
  EXPECT_FALSE(Marked);
  ASSERT_FALSE(Stored.empty());
  EXPECT_EQ(Stored.back(), 0);
  // Without the zero byte at the end, which belongs to the stored column and not to the object
  // stream.
  const AnsiString Text = ObjectBinaryToText(std::vector<Byte>(Stored.begin(), Stored.end() - 1));
  EXPECT_NE(Text.find("PluginName = daDIRIDI"), AnsiString::npos);
  EXPECT_NE(Text.find("DatabaseType = dtDIRIDI"), AnsiString::npos);
  EXPECT_EQ(Text.find("daADS"), AnsiString::npos);

  // Bytes that form no object stream must raise an error rather than be stored; the import turns
  // such an error into a stop.
  const std::vector<Byte> NotAStream{'P', 'R', 'T', '1', 5, 'x'};
  EXPECT_ANY_THROW(ConvertTemplate(NotAStream.data(), NotAStream.size(), Marked));
}

}  // namespace
}  // namespace datacreator
