#include "engine/components/hook_relays.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/components/engine_instance.h"
#include "engine/components/query.h"
#include "engine/components/record_dataset.h"
#include "engine/components/tests/dataset_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::DataSetFixture;

std::string Text(const std::optional<std::vector<Byte>>& V) { return std::string(V->begin(), V->end()); }

TEST(CustomFunctionResultTest, ByVariantTypeAndDeclaredType) {
  // A decimal text for an Integer function is that integer.
  auto I = CustomFunctionResult(Variant(u"42"), DIRIDI_INTEGER, 0);
  ASSERT_TRUE(I.has_value());
  ASSERT_EQ(I->size(), 4u);
  EXPECT_EQ(GetInt32LE(I->data()), 42);
  // A text that is no number, unassigned and null give no value.
  EXPECT_FALSE(CustomFunctionResult(Variant(u"forty"), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant(), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant::Null(), DIRIDI_STRING, 0).has_value());
  // Numbers by their own type, converted to the declared one.
  auto F = CustomFunctionResult(Variant(Integer{7}), DIRIDI_FLOAT, 0);
  ASSERT_TRUE(F.has_value());
  EXPECT_DOUBLE_EQ(GetDoubleLE(F->data()), 7.0);
  auto B = CustomFunctionResult(Variant(true), DIRIDI_BOOLEAN, 0);
  ASSERT_TRUE(B.has_value());
  EXPECT_EQ(GetUInt16LE(B->data()), 1);
  auto S = CustomFunctionResult(Variant(Integer{12}), DIRIDI_STRING, 0);
  ASSERT_TRUE(S.has_value());
  EXPECT_EQ(Text(S), std::string("12\0", 3));
  // Long texts: a String function takes the text with its zero, a memo too,
  // a plain BLOB the bytes alone.
  const WideString Long(600, u'x');
  auto LS = CustomFunctionResult(Variant(Long), DIRIDI_STRING, 0);
  ASSERT_EQ(LS->size(), 601u);
  EXPECT_EQ(LS->back(), 0);
  EXPECT_EQ(CustomFunctionResult(Variant(Long), DIRIDI_BLOB, DIRIDI_MEMO)->size(), 601u);
  EXPECT_EQ(CustomFunctionResult(Variant(Long), DIRIDI_BLOB, 0)->size(), 600u);
  EXPECT_FALSE(CustomFunctionResult(Variant(Integer{1}), DIRIDI_BLOB, 0).has_value());
}

TEST(CustomFunctionResultTest, ALongTextForAnotherTypeIsConvertedSafely) {
  // 600 characters for an Integer or a Date function: converted from a
  // buffer that holds them, NULL as no value of the type.
  EXPECT_FALSE(CustomFunctionResult(Variant(WideString(600, u'7')), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant(WideString(2000, u'a')), DIRIDI_DATE, 0).has_value());
  const WideString Padded = WideString(700, u' ') + u"5";
  auto V = CustomFunctionResult(Variant(Padded), DIRIDI_INTEGER, 0);
  if (V.has_value()) {
    EXPECT_EQ(GetInt32LE(V->data()), 5);
  }
}

class HookRelaysTest : public DataSetFixture {
 protected:
  ~HookRelaysTest() override {
    GetEngineInstance().Events.BeforeInsertTrigger = nullptr;
    GetEngineInstance().Events.BeforeUpdateTrigger = nullptr;
    GetEngineInstance().SetOnCompress(nullptr);
    GetEngineInstance().SetOnDecompress(nullptr);
  }
};

TEST_F(HookRelaysTest, BeforeInsertTriggerErrorsBecome11314) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  GetEngineInstance().Events.BeforeInsertTrigger = [](TEngineSender, TDIRIDISession* S, TDIRIDIDatabase* D,
                                                      const WideString& Table, components::TDIRIDIRecord* R) {
    EXPECT_EQ(Table, u"Items");
    EXPECT_NE(S, nullptr);
    EXPECT_NE(D, nullptr);
    if (R->FieldValues(u"ID").AsInteger() == 13) throw std::runtime_error("unlucky");
  };
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(13);
  try {
    T.Post();
    FAIL();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11314);
    EXPECT_EQ(E.ErrorMessage(), "unlucky");
    EXPECT_NE(std::string(E.what()).find("unlucky"), std::string::npos);
  }
  T.Cancel();
  EXPECT_EQ(T.RecordCount(), 5);
}

TEST_F(HookRelaysTest, BeforeUpdateTriggerChangesTheWrittenRecord) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  GetEngineInstance().Events.BeforeUpdateTrigger = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*,
                                                      const WideString&, components::TDIRIDIRecord* R) {
    R->SetFieldValues(u"Qty", Variant(Integer{99}));
  };
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"Apricot");
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Apricot");
  EXPECT_EQ(T.FieldByName(u"Qty")->AsInteger(), 99);
}


void AddDoc(TDIRIDITable& T, Integer Id, const WideString& Body) {
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(Id);
  T.FieldByName(u"Body")->SetAsString(Body);
  T.Post();
}

// Compression through the instance's events: a table's compressed memo goes
// through the handlers while they are set; cleared, the engine's zlib
// stream comes back and the handlers are no longer called.
TEST_F(HookRelaysTest, ClearingOnCompressCompressesWithZlibAgain) {
  TDIRIDIEngineInstance& I = GetEngineInstance();
  Integer Compressed = 0, Decompressed = 0;
  // A marked plain copy, so that only these handlers can read it back.
  I.SetOnCompress([&](TEngineSender, const void* In, Integer InBytes, Byte, std::vector<Byte>& Out) {
    ++Compressed;
    Out.assign({'M', 'K'});
    Out.insert(Out.end(), static_cast<const Byte*>(In), static_cast<const Byte*>(In) + InBytes);
  });
  I.SetOnDecompress([&](TEngineSender, const void* In, Integer InBytes, std::vector<Byte>& Out) {
    ++Decompressed;
    const Byte* B = static_cast<const Byte*>(In);
    if (InBytes < 2 || B[0] != 'M' || B[1] != 'K') throw std::runtime_error("not ours");
    Out.assign(B + 2, B + InBytes);
  });
  TDIRIDITable& T = NewTable(u"Docs");
  T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"Body", ftMemo, 0, false, {}, {}, {}, {}, fcNoChange, 6);
  T.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
  T.CreateTable();
  T.Open();
  const WideString Body(3000, u'x');
  AddDoc(T, 1, Body);
  EXPECT_GT(Compressed, 0);
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Body")->AsString(), Body);
  EXPECT_GT(Decompressed, 0);

  std::vector<Byte> Out;
  I.Handle().Compress("abcabcabc", 9, 6, Out);
  EXPECT_EQ(std::string(Out.begin(), Out.begin() + 2), "MK");

  I.SetOnCompress(nullptr);
  I.SetOnDecompress(nullptr);
  const Integer CompressedBefore = Compressed, DecompressedBefore = Decompressed;
  Out.clear();
  I.Handle().Compress("abcabcabc", 9, 6, Out);
  ASSERT_GT(Out.size(), 2u);
  EXPECT_EQ(Out[0], 0x78);  // a zlib stream
  char Back[16] = {};
  uLongf BackLen = sizeof(Back);
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Back), &BackLen, Out.data(), static_cast<uLong>(Out.size())), Z_OK);
  EXPECT_EQ(std::string(Back, BackLen), "abcabcabc");
  // A record written now is the engine's own and reads back without them.
  const WideString Other(3000, u'y');
  AddDoc(T, 2, Other);
  T.Close();
  T.Open();
  T.Last();
  EXPECT_EQ(T.FieldByName(u"Body")->AsString(), Other);
  EXPECT_EQ(Compressed, CompressedBefore);
  EXPECT_EQ(Decompressed, DecompressedBefore);
  T.Close();
}

}  // namespace
}  // namespace diridi
