// The parameter records and value buffer, byte for byte, and their way
// through a message and back.
#include "engine/components/params/param_records.h"

#include <gtest/gtest.h>

#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {
namespace {

using testing::ErrorOf;

class ParamRecordsTest : public ::testing::Test {
 protected:
  TDIRIDIScopedEngineManager Engine{true};

  // The records of one parameter: its definition and the slot's bytes
  // (has-value byte first).
  std::pair<TDIRIDIFieldDefinition, std::vector<Byte>> One(TFieldType Type,
                                                            const std::function<void(TDIRIDIParam&)>& Set) {
    // Builds the records of a one-parameter collection and returns copies, so the result outlives
    // the local P and R. A null Set leaves the parameter without a value, which is how the null
    // rows of the golden table are made.
    TDIRIDIParams P;
    TDIRIDIParam* Param = P.CreateParam(Type, u"P");
    if (Set) Set(*Param);
    TDIRIDIProcedureParams R;
    BuildParamRecords(P, MaxStatementParams, R);
    EXPECT_EQ(R.Count(), 1);
    return {R.Definitions[0], R.Record};
  }

  static std::vector<Byte> Le(std::initializer_list<int> Bytes) {
    std::vector<Byte> B;
    for (int V : Bytes) B.push_back(static_cast<Byte>(V));
    return B;
  }
};

// Type, engine type and subtype, DataSize and the value buffer, for every
// type a parameter takes.
TEST_F(ParamRecordsTest, GoldenSlotsOfEveryType) {
  struct TCase {
    const char* Name;
    TFieldType Type;
    std::function<void(TDIRIDIParam&)> Set;
    Byte DataType, SubType;
    Word DataSize;
    std::vector<Byte> Record;
  };
  // 35 bytes are the has-value byte and the 34 bytes that DataSize reports. A scaled Currency
  // counts ten-thousandths, so -1234567 stands for -123.4567.
  std::vector<Byte> Bcd(35, 0);
  Bcd[0] = 1;
  CurrencyToBcd(4, Bcd.data() + 1, Currency::FromScaled(-1234567));
  std::vector<Byte> Double25 = Le({1, 0, 0, 0, 0, 0, 0, 4, 0x40});
  std::vector<Byte> Money = Le({1});
  Money.resize(9);
  PutDoubleLE(Money.data() + 1, 12.3456);
  std::vector<Byte> Stamp = Le({1});
  Stamp.resize(9);
  // A date-time is a double of milliseconds that counts from 693594 days before the platform's day
  // 0. For 45000.25 that is 738594 whole days of 86,400,000 plus a quarter day, 6 hours of
  // 3,600,000.
  PutDoubleLE(Stamp.data() + 1, (693594.0 + 45000.0) * 86400000.0 + 6 * 3600000.0);
  // DataSize leaves out the has-value byte, so Record is one byte longer than it. Text counts its
  // closing zero: "ab" with two blanks has DataSize 4 + 1 = 5 and a Record of 6 bytes, with the
  // trailing blanks turned to zeros. An ftString made of blanks goes as null but keeps its size,
  // while ftFixedChar keeps its blanks and stays a value.
  const std::vector<TCase> Cases = {
      {"SmallInt", ftSmallint, [](TDIRIDIParam& P) { P.SetAsSmallInt(-2); }, 5, 0, 2, Le({1, 0xFE, 0xFF})},
      {"Word", ftWord, [](TDIRIDIParam& P) { P.SetAsWord(0x1234); }, 12, 0, 2, Le({1, 0x34, 0x12})},
      {"Boolean", ftBoolean, [](TDIRIDIParam& P) { P.SetAsBoolean(true); }, 4, 0, 2, Le({1, 1, 0})},
      {"Integer", ftInteger, [](TDIRIDIParam& P) { P.SetAsInteger(0x01020304); }, 6, 0, 4,
       Le({1, 4, 3, 2, 1})},
      {"AutoInc", ftAutoInc, [](TDIRIDIParam& P) { P.SetValue(Variant(Integer{7})); }, 6, 29, 4,
       Le({1, 7, 0, 0, 0})},
      {"Date", ftDate, [](TDIRIDIParam& P) { P.SetAsDate(0); }, 2, 0, 4,
       Le({1, 0x5A, 0x95, 0x0A, 0})},  // 693594
      {"Time", ftTime, [](TDIRIDIParam& P) { P.SetAsTime(0.5); }, 10, 0, 4,
       Le({1, 0x00, 0x2E, 0x93, 0x02})},  // 43,200,000 ms
      {"Float", ftFloat, [](TDIRIDIParam& P) { P.SetAsFloat(2.5); }, 7, 0, 8, Double25},
      {"Currency", ftCurrency, [](TDIRIDIParam& P) { P.SetAsCurrency(Currency::FromScaled(123456)); },
       7, 21, 8, Money},
      {"DateTime", ftDateTime, [](TDIRIDIParam& P) { P.SetAsDateTime(45000.25); }, 11, 0, 8, Stamp},
      {"Largeint", ftLargeint, [](TDIRIDIParam& P) { P.SetAsLargeInt(-1); }, 18, 0, 8,
       Le({1, 255, 255, 255, 255, 255, 255, 255, 255})},
      {"BCD", ftBCD, [](TDIRIDIParam& P) { P.SetAsBCD(Currency::FromScaled(-1234567)); }, 8, 0, 34, Bcd},
      {"Bytes", ftBytes, [](TDIRIDIParam& P) { P.SetValue(Variant::FromBytes({9, 8})); }, 9, 0, 2,
       Le({1, 9, 8})},
      {"VarBytes not an array", ftVarBytes, [](TDIRIDIParam& P) { P.SetValue(Variant("x")); }, 15, 0, 0,
       Le({1})},
      {"String", ftString, [](TDIRIDIParam& P) { P.SetAsString(u"ab  "); }, 1, 0, 5,
       Le({1, 'a', 'b', 0, 0, 0})},
      {"String of blanks", ftString, [](TDIRIDIParam& P) { P.SetAsString(u"   "); }, 1, 0, 4,
       Le({0, 0, 0, 0, 0})},
      {"Empty string", ftString, [](TDIRIDIParam& P) { P.SetAsString(u""); }, 1, 0, 1, Le({0, 0})},
      {"Fixed", ftFixedChar, [](TDIRIDIParam& P) { P.SetValue(Variant("ab ")); }, 1, 31, 4,
       Le({1, 'a', 'b', ' ', 0})},
      {"Fixed of blanks", ftFixedChar, [](TDIRIDIParam& P) { P.SetValue(Variant("  ")); }, 1, 31, 3,
       Le({1, ' ', ' ', 0})},
      {"WideString", ftWideString, [](TDIRIDIParam& P) { P.SetValue(Variant(u"\u00e9")); }, 1, 0, 2,
       Le({1, 0xE9, 0})},
      {"GUID", ftGuid, [](TDIRIDIParam& P) { P.SetValue(Variant("{G}")); }, 1, 50, 4,
       Le({1, '{', 'G', '}', 0})},
      {"Null integer", ftInteger, nullptr, 6, 0, 4, Le({0, 0, 0, 0, 0})},
      {"Null string", ftString, nullptr, 1, 0, 1, Le({0, 0})},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto [D, Record] = One(C.Type, C.Set);
    EXPECT_EQ(D.FieldNum, 1);
    EXPECT_EQ(D.FieldName, "P");
    EXPECT_EQ(D.DataType, C.DataType);
    EXPECT_EQ(D.SubType, C.SubType);
    EXPECT_EQ(D.DataSize, C.DataSize);
    EXPECT_EQ(D.Offset, 0);
    EXPECT_EQ(Record, C.Record);
  }
  auto [Bcd4, Ignored] = One(ftBCD, [](TDIRIDIParam& P) { P.SetAsBCD({}); });
  EXPECT_EQ(Bcd4.Decimals, 4);
}

TEST_F(ParamRecordsTest, LongStringsAndBlobsGoAsBlobsWithTheirBytesApart) {
  TDIRIDIParams P;
  P.CreateParam(ftInteger, u"First")->SetAsInteger(1);
  P.CreateParam(ftString, u"Long")->SetAsString(WideString(600, u'z'));
  // 600 characters are moved out to a blob, while 512 still fit in the slot, where the closing
  // zero makes DataSize 513.
  P.CreateParam(ftString, u"Exactly512")->SetAsString(WideString(512, u'y'));
  P.CreateParam(ftGraphic, u"Pic")->SetValue(Variant("PNG"));
  P.CreateParam(ftBlob, u"NoBlob");
  TDIRIDIProcedureParams R;
  BuildParamRecords(P, MaxStatementParams, R);
  ASSERT_EQ(R.Count(), 5);
  const TDIRIDIFieldDefinition& Long = R.Definitions[1];
  EXPECT_EQ(Long.DataType, 3);
  EXPECT_EQ(Long.SubType, 22);
  EXPECT_EQ(Long.DataSize, 8);
  // Slots follow one another without gaps, each taking DataSize + 1 bytes: First ends at 1 + 4 =
  // 5, Long at 5 + 1 + 8 = 14 and Exactly512 at 14 + 1 + 513 = 528.
  EXPECT_EQ(Long.Offset, 5);
  EXPECT_EQ(R.Definitions[2].DataType, 1);
  EXPECT_EQ(R.Definitions[2].DataSize, 513);
  EXPECT_EQ(R.Definitions[2].Offset, 14);
  EXPECT_EQ(R.Definitions[3].SubType, 26);
  EXPECT_EQ(R.Definitions[3].Offset, 14 + 514);
  // In memory: has-value, length, the copy's index.
  EXPECT_EQ(std::vector<Byte>(R.Record.begin() + 5, R.Record.begin() + 14),
            Le({1, 0x58, 0x02, 0, 0, 0, 0, 0, 0}));
  // Blobs holds the bytes of the long text and the picture. The integer, the 512-character text
  // and the null blob add no entry, so its indexes count blobs and not parameters.
  ASSERT_EQ(R.Blobs.size(), 2u);
  EXPECT_EQ(R.Blobs[0].size(), 600u);
  EXPECT_EQ(R.Blobs[1], Le({'P', 'N', 'G'}));
  EXPECT_EQ(R.Record[R.Definitions[4].Offset], 0);

  // On the wire the slot's pointer bytes are zero and the bytes follow.
  TDIRIDIOutgoingMessage Out;
  Out.BeginPack();
  PackParameters(Out, R);
  Out.EndPack({});
  TDIRIDIIncomingMessage In;
  In.Load(Out.Data(), Out.TotalSize(), {});
  // The message holds the count as a word, then one item per definition, then the slots; the slot
  // of Long is followed at once by an item with its blob bytes. The reads below must keep that
  // order.
  EXPECT_EQ(In.UnpackWord(), 5);
  for (int I = 0; I < 5; ++I) In.SkipUnpack();
  In.SkipUnpack();  // First
  // 0x58, 0x02 is the length 600 = 2 * 256 + 88 in little-endian order.
  EXPECT_EQ(In.UnpackBytes(), Le({1, 0x58, 0x02, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(In.UnpackBytes().size(), 600u);

  TDIRIDIIncomingMessage Again;
  Again.Load(Out.Data(), Out.TotalSize(), {});
  TDIRIDIProcedureParams Back;
  UnpackParameters(Again, Back);
  TDIRIDIParams Rebuilt;
  ReadParamRecords(Back, Rebuilt);
  ASSERT_EQ(Rebuilt.Count(), 5);
  // The type does not survive the detour: a string sent as a blob with subtype 22 is rebuilt as a
  // memo, with its text intact.
  EXPECT_EQ(Rebuilt.Items(1)->DataType(), ftMemo);
  EXPECT_EQ(Rebuilt.Items(1)->AsString(), WideString(600, u'z'));
  EXPECT_EQ(Rebuilt.Items(3)->AsBlob(), "PNG");
  EXPECT_TRUE(Rebuilt.Items(4)->IsNull());
}

TEST_F(ParamRecordsTest, RefusalsNameTheParameter) {
  auto Build = [](TFieldType Type) {
    return ErrorOf([Type] {
      TDIRIDIParams P;
      TDIRIDIParam* Odd = P.CreateParam(Type, u"Odd");
      // An unknown parameter would take a type from the variant and no longer be refused, so
      // ftUnknown goes without a value.
      if (Type != ftUnknown) Odd->SetValue(Variant(Integer{1}));
      TDIRIDIProcedureParams R;
      BuildParamRecords(P, MaxStatementParams, R);
    });
  };
  EXPECT_EQ(Build(ftUnknown), "No parameter type for parameter 'Odd'");
  EXPECT_EQ(Build(ftVariant), "No parameter type for parameter 'Odd'");
  EXPECT_EQ(Build(ftCursor), "Field 'Odd' is of an unsupported type");
  EXPECT_EQ(Build(ftADT), "Field 'Odd' is of an unsupported type");
  EXPECT_EQ(Build(ftOraBlob), "Field 'Odd' is of an unsupported type");

  TDIRIDIParams Many;
  // 1025 is one above the limit. Deleting one below leaves exactly 1024, which must pass, and the
  // second build reuses the R that the refused one was given.
  for (int I = 0; I < 1025; ++I) Many.CreateParam(ftInteger, u"N")->SetAsInteger(I);
  TDIRIDIProcedureParams R;
  EXPECT_EQ(ErrorOf([&] { BuildParamRecords(Many, MaxStatementParams, R); }),
            "Too many parameters (1025); at most 1024 are allowed");
  Many.Delete(0);
  EXPECT_EQ(ErrorOf([&] { BuildParamRecords(Many, MaxStatementParams, R); }), "");
}

TEST_F(ParamRecordsTest, ValuesComeBackScaledAndTimed) {
  TDIRIDIProcedureParams R;
  // The block is filled by hand to test the reader without the writer: Money takes bytes 0 to 8,
  // and When starts at 9 with one has-value byte and 4 of data, 14 bytes in all.
  R.Definitions.resize(2);
  R.Definitions[0].FieldName = "Money";
  R.Definitions[0].DataType = 7;
  R.Definitions[0].SubType = 21;
  R.Definitions[0].DataSize = 8;
  R.Definitions[1].FieldName = "When";
  R.Definitions[1].DataType = 10;
  R.Definitions[1].DataSize = 4;
  R.Definitions[1].Offset = 9;
  R.Record.assign(14, 0);
  R.Record[0] = 1;
  // Scaled by 10000 this is 25000.5, a tie that goes to the even 25000 and not to 25001.
  PutDoubleLE(R.Record.data() + 1, 2.50005);
  R.Record[9] = 1;
  PutInt32LE(R.Record.data() + 10, 6 * 3600000);
  TDIRIDIParams P;
  // Reading replaces the collection: the count of 2 below would be 3 if this parameter stayed.
  P.CreateParam(ftInteger, u"Gone");
  ReadParamRecords(R, P);
  ASSERT_EQ(P.Count(), 2);
  EXPECT_EQ(P.Items(0)->DataType(), ftCurrency);
  EXPECT_EQ(P.Items(0)->AsCurrency(), Currency::FromScaled(25000));  // half to even
  EXPECT_EQ(P.Items(1)->DataType(), ftTime);
  EXPECT_DOUBLE_EQ(P.Items(1)->AsTime(), 0.25);
}

TEST_F(ParamRecordsTest, TheOldDataFormIsRead) {
  // The form is a count, then per parameter the name behind its length, a type byte, the data
  // behind its length, a null flag and a bound flag. Count and lengths are 4-byte little-endian
  // integers.
  std::vector<Byte> Data;
  auto Int = [&](Integer V) {
    Byte B[4];
    PutInt32LE(B, V);
    Data.insert(Data.end(), B, B + 4);
  };
  auto Text = [&](const std::string& S) {
    Int(static_cast<Integer>(S.size()));
    Data.insert(Data.end(), S.begin(), S.end());
  };
  Int(3);
  Text("Code");
  Data.push_back(ftInteger);
  Int(4);
  Int(42);
  Data.push_back(0);  // not null
  Data.push_back(1);  // bound
  Text("Name");
  Data.push_back(ftString);
  // The stored length counts the closing zero, so these 4 bytes come back as a text of three
  // letters.
  Int(4);
  Data.insert(Data.end(), {'B', 'o', 'b', 0});
  Data.push_back(0);
  Data.push_back(1);
  Text("Open");
  // An unknown type carries no length and no data: the two flags follow the type byte directly,
  // and a reader that expected a length here would lose its place.
  Data.push_back(ftUnknown);
  Data.push_back(1);  // null
  Data.push_back(0);
  TDIRIDIParams P;
  ReadParamsData(Data, P);
  ASSERT_EQ(P.Count(), 3);
  EXPECT_EQ(P.Items(0)->AsInteger(), 42);
  EXPECT_TRUE(P.Items(0)->Bound());
  EXPECT_EQ(P.Items(1)->AsString(), u"Bob");
  EXPECT_EQ(P.Items(1)->DataType(), ftString);
  EXPECT_TRUE(P.Items(2)->IsNull());
  EXPECT_FALSE(P.Items(2)->Bound());

  // The cuts fall inside the 4-byte count, inside the first name, whose letters take bytes 8 to
  // 11, and just before the last bound flag, so a length check at the start alone would not do.
  for (std::size_t Cut : {std::size_t{2}, std::size_t{10}, Data.size() - 1}) {
    std::vector<Byte> Short(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(Cut));
    EXPECT_EQ(ErrorOf([&] { ReadParamsData(Short, P); }), "Invalid parameter data");
  }
  std::vector<Byte> Huge = Data;
  // Bytes 4 to 7 are the length of the first name. With the largest 32-bit value, position plus
  // length overflows a signed integer, so the length has to be compared with the bytes that are
  // left.
  PutInt32LE(Huge.data() + 4, 0x7FFFFFFF);
  EXPECT_EQ(ErrorOf([&] { ReadParamsData(Huge, P); }), "Invalid parameter data");
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Sends the parameters one at a time, each in a message of its own, so a failure points to one
// type and cannot come from a neighbour's slot. What is asserted is that unpacking does not throw;
// the values are not compared here.
TEST_F(ParamRecordsTest, EveryTypeSurvivesAMessage) {
  TDIRIDIParams P;
  P.CreateParam(ftString, u"Str")->SetAsString(u"caf\u00e9 ");
  P.CreateParam(ftFixedChar, u"Fixed")->SetValue(Variant("ab  "));
  P.CreateParam(ftSmallint, u"Small")->SetAsSmallInt(-5);
  P.CreateParam(ftWord, u"W")->SetAsWord(65535);
  P.CreateParam(ftBoolean, u"B")->SetAsBoolean(true);
  P.CreateParam(ftCurrency, u"Money")->SetAsCurrency(Currency::FromScaled(123456));
  P.CreateParam(ftBCD, u"Bcd")->SetAsBCD(Currency::FromScaled(-98765));
  P.CreateParam(ftDate, u"D")->SetAsDate(45000);
  P.CreateParam(ftTime, u"T")->SetAsTime(0.5);
  P.CreateParam(ftDateTime, u"DT")->SetAsDateTime(45000.25);
  P.CreateParam(ftBytes, u"Bytes")->SetValue(Variant::FromBytes({1, 2, 3}));
  P.CreateParam(ftLargeint, u"Big")->SetAsLargeInt(LargeInt{1} << 40);
  P.CreateParam(ftMemo, u"Memo")->SetAsMemo(u"long text");
  P.CreateParam(ftString, u"Null");
  for (Integer I = 0; I < P.Count(); ++I) {
    SCOPED_TRACE(MessageText(P.Items(I)->Name()));
    TDIRIDIParams One;
    One.AddParam()->Assign(*P.Items(I));
    TDIRIDIProcedureParams R;
    BuildParamRecords(One, MaxStatementParams, R);
    TDIRIDIOutgoingMessage Out;
    Out.BeginPack();
    PackParameters(Out, R);
    Out.EndPack({});
    TDIRIDIIncomingMessage In;
    In.Load(Out.Data(), Out.TotalSize(), {});
    TDIRIDIProcedureParams Back;
    EXPECT_NO_THROW(UnpackParameters(In, Back));
  }
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Compares the definitions and then the raw slot bytes and blobs, so a stale byte left in a
// refilled block shows even when the definitions agree. The fatal count check leaves just this
// helper, and the caller's next step still runs.
void ExpectSameRecords(const TDIRIDIProcedureParams& Got, const TDIRIDIProcedureParams& Want, const char* Step) {
  SCOPED_TRACE(Step);
  ASSERT_EQ(Got.Count(), Want.Count());
  for (std::size_t I = 0; I < Want.Definitions.size(); ++I) {
    const TDIRIDIFieldDefinition& G = Got.Definitions[I];
    const TDIRIDIFieldDefinition& W = Want.Definitions[I];
    EXPECT_EQ(G.FieldNum, W.FieldNum);
    EXPECT_EQ(G.FieldName, W.FieldName);
    EXPECT_EQ(G.DataType, W.DataType);
    EXPECT_EQ(G.SubType, W.SubType);
    EXPECT_EQ(G.Length, W.Length);
    EXPECT_EQ(G.DataSize, W.DataSize);
    EXPECT_EQ(G.Decimals, W.Decimals);
    EXPECT_EQ(G.Offset, W.Offset);
  }
  EXPECT_EQ(Got.Record, Want.Record);
  EXPECT_EQ(Got.Blobs, Want.Blobs);
}

// One records object carried from execution to execution, as a prepared
// query does, always equals records built afresh from the same parameters:
// new values, texts of other lengths, nulls, a renamed or retyped
// parameter, a text long enough to go as a BLOB and back, one more
// parameter.
TEST_F(ParamRecordsTest, RefilledRecordsEqualFreshOnes) {
  // The steps run in order on these same parameters, so each starts from the values the one before
  // it left. Price is set once, in the first step, and its slot must keep coming out right without
  // a new value.
  TDIRIDIParams P;
  TDIRIDIParam* Id = P.CreateParam(ftInteger, u"id");
  TDIRIDIParam* Name = P.CreateParam(ftString, u"name");
  TDIRIDIParam* Amount = P.CreateParam(ftFloat, u"amount");
  TDIRIDIParam* Price = P.CreateParam(ftBCD, u"price");
  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<TStep> Steps = {
      {"first values",
       [&] {
         Id->SetAsInteger(1);
         Name->SetAsString(u"abc");
         Amount->SetAsFloat(2.5);
         Price->SetAsBCD(Currency::FromScaled(12345));
       }},
      {"new values, longer text", [&] {
         Id->SetAsInteger(-7);
         // The text slot grows from 5 to 17 bytes, which moves amount from offset 10 to 22 and
         // price behind it, so the refill cannot keep the old offsets of what follows the text.
         Name->SetAsString(u"a longer name  ");
         Amount->SetAsFloat(-1e300);
       }},
      {"shorter text", [&] { Name->SetAsString(u"x"); }},
      {"empty text goes as null", [&] { Name->SetAsString(u"   "); }},
      {"null values", [&] {
         // A null integer keeps its slot with four zero bytes, so the refill has to clear the old
         // value as well as the has-value byte.
         Id->Clear();
         Amount->Clear();
       }},
      {"values again", [&] {
         Id->SetAsInteger(3);
         Amount->SetAsFloat(0.125);
       }},
      {"renamed", [&] { Amount->SetName(u"total"); }},
      {"name beyond 60 characters", [&] { Amount->SetName(WideString(70, u'q')); }},
      {"retyped", [&] { Id->SetAsLargeInt(1LL << 40); }},
      {"text as a BLOB", [&] { Name->SetAsString(WideString(600, u'z')); }},
      {"text back from a BLOB", [&] { Name->SetAsString(u"short"); }},
      {"non-ASCII name", [&] { Name->SetName(u"n\u00e4me"); }},
      {"another value under it", [&] { Name->SetAsString(u"other"); }},
      {"one more parameter", [&] { P.CreateParam(ftDate, u"day")->SetAsDate(45000.0); }},
  };
  // Carried lives across the steps while Fresh is new in each; a Carried made inside the loop
  // would hold no old state for the refill to stumble over.
  TDIRIDIProcedureParams Carried;
  for (const TStep& Step : Steps) {
    Step.Change();
    RefillParamRecords(P, MaxStatementParams, Carried);
    TDIRIDIProcedureParams Fresh;
    BuildParamRecords(P, MaxStatementParams, Fresh);
    ExpectSameRecords(Carried, Fresh, Step.Name);
  }
}

// A refill refuses what a build refuses.
TEST_F(ParamRecordsTest, RefillRefusesTooManyParameters) {
  TDIRIDIParams P;
  P.CreateParam(ftInteger, u"a")->SetAsInteger(1);
  TDIRIDIProcedureParams Carried;
  RefillParamRecords(P, MaxStatementParams, Carried);
  EXPECT_EQ(ErrorOf([&] { RefillParamRecords(P, 0, Carried); }), "Too many parameters (1); at most 0 are allowed");
}

}  // namespace
}  // namespace diridi
