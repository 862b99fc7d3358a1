// The object stream: both forms of every value kind, the samples' text
// through binary and back, and damaged streams and texts refused cleanly.
#include "platform/report/template/object_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/report/report_error.h"
#include "platform/report/template/report_template.h"

namespace diridi {
namespace {

// Binary mode keeps line breaks as stored, which the exact text comparisons depend on.
std::string ReadSample(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Directory order is unspecified; sorting makes front() in the truncation test pick the same
// sample each time.
std::vector<std::filesystem::path> Samples() {
  std::vector<std::filesystem::path> Paths;
  for (const auto& Entry : std::filesystem::directory_iterator(REPORT_SAMPLES_DIR)) {
    if (Entry.path().extension() == ".txt") Paths.push_back(Entry.path());
  }
  std::sort(Paths.begin(), Paths.end());
  return Paths;
}

// Repeats property names on purpose: the stream layer keeps properties as an ordered list, so
// duplicates must survive too.
TStreamObject EveryKind() {
  TStreamObject Root{"TThing", "Root", {}, {}};
  auto Put = [&](const char* Name, TStreamValue V) { Root.Properties.push_back({Name, std::move(V)}); };
  // The values sit on both sides of each integer code's limits: 127 fits Int8 and 128 needs Int16,
  // 32767 fits Int16 and 32768 needs Int32, 2147483648 needs Int64. The last is written as a
  // subtraction because its positive literal would not fit a long long.
  for (LargeInt I : {0LL, -128LL, 127LL, -129LL, 128LL, -32768LL, 32767LL, 32768LL, 2147483647LL, -2147483648LL,
                     2147483648LL, -9223372036854775807LL - 1}) {
    Put("I", TStreamValue::Integer(I));
  }
  // 3.0 checks that a whole-valued real does not come back from the text form as an integer.
  for (double D : {0.0, 0.1, -2.5e-10, 1e300, 3.0}) Put("D", TStreamValue::Real(D));
  // Covers what the text form must escape: quotes, control bytes and bytes above 126. "#1" must
  // stay text and not turn into a character code.
  for (const char* S : {"", "plain", "It's", "line\r\nbreak", "caf\xE9 \x80", "'", "#1"}) Put("S", TStreamValue::String(S));
  Put("E", TStreamValue::Ident("dlTab"));
  Put("T", TStreamValue::Boolean(true));
  Put("F", TStreamValue::Boolean(false));
  Put("B", TStreamValue::Binary({}));
  Put("B", TStreamValue::Binary({0, 1, 0xFF, 0x7F, 'x'}));
  Put("L", TStreamValue::List({TStreamValue::String("a"), TStreamValue::List({TStreamValue::Integer(1)}),
                               TStreamValue::List({})}));
  Root.Children.push_back({"TChild", "", {{"X", TStreamValue::Integer(1)}}, {{"TGrand", "G", {}, {}}}});
  return Root;
}

// Compares in order, with child objects by recursion, so a swapped pair of properties counts as a
// difference.
bool SameTree(const TStreamObject& A, const TStreamObject& B) {
  if (A.ClassName != B.ClassName || A.Name != B.Name || A.Properties.size() != B.Properties.size() ||
      A.Children.size() != B.Children.size()) {
    return false;
  }
  for (std::size_t I = 0; I < A.Properties.size(); ++I) {
    if (A.Properties[I].Name != B.Properties[I].Name || !(A.Properties[I].Value == B.Properties[I].Value)) return false;
  }
  for (std::size_t I = 0; I < A.Children.size(); ++I) {
    if (!SameTree(A.Children[I], B.Children[I])) return false;
  }
  return true;
}

TEST(ObjectStreamTest, EveryValueKindSurvivesBothForms) {
  const TStreamObject Root = EveryKind();
  const std::vector<Byte> Binary = WriteObjectStream(Root);
  EXPECT_TRUE(SameTree(Root, ReadObjectStream(Binary.data(), Binary.size())));
  const AnsiString Text = WriteObjectText(Root);
  EXPECT_TRUE(SameTree(Root, ReadObjectText(Text)));
  // Comparing bytes is stricter than comparing trees, as a wider integer code for the same number
  // might pass as an equal value but not here.
  EXPECT_EQ(Binary, ObjectTextToBinary(Text));
  EXPECT_EQ(Text, ObjectBinaryToText(Binary));
}

TEST(ObjectStreamTest, SampleTextThroughBinaryIsIdentical) {
  const auto Paths = Samples();
  // Guards against an empty or wrong samples folder, with which the loop would pass without
  // testing anything.
  ASSERT_GE(Paths.size(), 2u);
  for (const auto& Path : Paths) {
    SCOPED_TRACE(Path.filename().string());
    const std::string Text = ReadSample(Path);
    const std::vector<Byte> Binary = ObjectTextToBinary(Text);
    EXPECT_EQ(Text, ObjectBinaryToText(Binary));
    // The model keeps every property the samples use.
    EXPECT_EQ(Text, TReportTemplate::LoadFromText(Text).SaveToText());
  }
}

TEST(ObjectStreamTest, EveryTruncationIsRefused) {
  const std::vector<Byte> Binary = ObjectTextToBinary(ReadSample(Samples().front()));
  // Stops short of the full size, which is the valid stream. A stream ending in the optional null
  // marker would still read with one byte cut off, so this also holds the writer to leaving that
  // marker out.
  for (std::size_t N = 0; N < Binary.size(); ++N) {
    EXPECT_THROW(ReadObjectStream(Binary.data(), N), EReportError) << N;
  }
}

TEST(ObjectStreamTest, DamagedStreamsAreRefused) {
  // Takes ints so that lengths, codes and characters can be mixed in one list; each becomes one
  // byte after the signature.
  auto Stream = [](std::initializer_list<int> Body) {
    std::vector<Byte> B(kObjectStreamSignature.begin(), kObjectStreamSignature.end());
    for (int X : Body) B.push_back(static_cast<Byte>(X));
    return B;
  };
  // Starts property P, whose value is then 200 list codes, each opening a list inside the one
  // before with no null marker to close it.
  std::vector<Byte> Deep = Stream({1, 'T', 0, 1, 'P'});
  for (int I = 0; I < 200; ++I) Deep.push_back(1);
  // Each body starts as a valid object of class T and breaks one rule, apart from the cases on
  // class name and signature. In the second, the length 0xFF 0xFF 0 0 claims 65535 bytes where
  // three remain; in the third, four 0xFF bytes make it -1.
  const struct {
    const char* Name;
    std::vector<Byte> Bytes;
  } Cases[] = {
      {"unknown value code", Stream({1, 'T', 0, 1, 'P', 99, 0, 0})},
      {"string longer than the stream", Stream({1, 'T', 0, 1, 'P', 7, 0xFF, 0xFF, 0, 0, 'a', 0, 0})},
      {"negative length", Stream({1, 'T', 0, 1, 'P', 7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"no class name", Stream({0, 0, 0, 0})},
      {"property without value", Stream({1, 'T', 0, 1, 'P', 0, 0, 0})},
      {"data after the root", Stream({1, 'T', 0, 0, 0, 'x'})},
      {"two null markers after the root", Stream({1, 'T', 0, 0, 0, 0, 0})},
      {"lists nest without end", Deep},
      {"no signature", {'P', 'R', 'T', '2', 1, 'T', 0, 0, 0}},
  };
  for (const auto& C : Cases) {
    EXPECT_THROW(ReadObjectStream(C.Bytes.data(), C.Bytes.size()), EReportError) << C.Name;
  }
  // One null marker after the root is what a stored template carries.
  const std::vector<Byte> Marked = Stream({1, 'T', 0, 0, 0, 0});
  EXPECT_EQ("T", ReadObjectStream(Marked.data(), Marked.size()).ClassName);
}

// Checks part of the message as well as the exception type, so a text refused for the wrong reason
// fails the test.
TEST(ObjectStreamTest, BadTextsAreRefusedWithTheLine) {
  const struct {
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"object A: T\n  S = 'open\nend\n", "line 2: a string is not closed"},
      {"object A: T\n  X = 1\n", "'end' was expected"},
      {"object A: T\n  S = #300\nend\n", "a character code was expected"},
      {"object A: T\n  object B: T\n  end\n  X = 1\nend\n", "a property after a child object"},
      {"object A: T\nend\nend\n", "text after the last end"},
      {"object A: T\n  X = {ABC}\nend\n", "hex digits"},
      {"object A: T\n  X = 1.2.3\nend\n", "a number was expected"},
      {"thing A: T\nend\n", "'object' was expected"},
  };
  for (const auto& C : Cases) {
    try {
      ReadObjectText(C.Text);
      // Reached only if the call above did not throw.
      ADD_FAILURE() << C.Text;
    } catch (const EReportError& E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
  }
}

}  // namespace
}  // namespace diridi
