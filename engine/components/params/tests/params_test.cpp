/*
 * Exercises the parameter collection and its parameters, whose state is a type, a variant value
 * and a bound flag. The typed setters replace the three together, while setting a variant picks a
 * type just when none is known yet. Parameters of one name share value and type, and the
 * collection looks values up and copies them by name. The last tests move values through the
 * platform's own parameters, streams and files, where zero bytes must come through.
 */
#include "engine/components/params/params.h"

#include <gtest/gtest.h>

#include "engine/components/testing/components_test_support.h"
#include "platform/dataset/params.h"
#include "platform/dataset/streams.h"

namespace diridi {
namespace {

using testing::ErrorOf;

TEST(ParamsTest, ANewParameterIsUnknownUnboundAndNull) {
  TDIRIDIParams P;
  TDIRIDIParam* A = P.AddParam();
  EXPECT_EQ(A->DataType(), ftUnknown);
  EXPECT_TRUE(A->Value().IsEmpty());
  EXPECT_FALSE(A->Bound());
  EXPECT_TRUE(A->IsNull());
  // Reading a null parameter does not throw; it gives the zero of the type asked for: 0, empty
  // text or false.
  EXPECT_EQ(A->AsInteger(), 0);
  EXPECT_EQ(A->AsString(), u"");
  EXPECT_FALSE(A->AsBoolean());
}

TEST(ParamsTest, ParametersOfOneNameShareOneValueAndType) {
  TDIRIDIParams P;
  TDIRIDIParam* First = P.CreateParam(ftUnknown, u"Code");
  // Names match without regard to case, so Second joins First, and a set through either one
  // changes both.
  TDIRIDIParam* Second = P.CreateParam(ftUnknown, u"CODE");
  Second->SetAsInteger(5);
  EXPECT_EQ(First->AsInteger(), 5);
  EXPECT_EQ(First->DataType(), ftInteger);
  First->SetAsString(u"x");
  EXPECT_EQ(Second->AsString(), u"x");
  EXPECT_EQ(Second->DataType(), ftString);
  // Renaming forgets the shared reference.
  Second->SetName(u"Other");
  Second->SetAsInteger(9);
  EXPECT_EQ(First->AsString(), u"x");
}

TEST(ParamsTest, SettersSetTheirTypesAndValueTakesTheVariantsType) {
  TDIRIDIParams P;
  TDIRIDIParam* A = P.AddParam();
  struct TCase {
    std::function<void()> Set;
    TFieldType Type;
  };
  const TCase Cases[] = {
      {[&] { A->SetAsSmallInt(1); }, ftSmallint},   {[&] { A->SetAsWord(1); }, ftWord},
      {[&] { A->SetAsLargeInt(1); }, ftLargeint},   {[&] { A->SetAsFloat(1); }, ftFloat},
      {[&] { A->SetAsCurrency({}); }, ftCurrency},  {[&] { A->SetAsBCD({}); }, ftBCD},
      {[&] { A->SetAsDate(1); }, ftDate},           {[&] { A->SetAsTime(0.5); }, ftTime},
      {[&] { A->SetAsDateTime(1); }, ftDateTime},   {[&] { A->SetAsBoolean(true); }, ftBoolean},
      {[&] { A->SetAsBlob("b"); }, ftBlob},         {[&] { A->SetAsMemo(u"m"); }, ftMemo},
  };
  for (const TCase& C : Cases) {
    C.Set();
    EXPECT_EQ(A->DataType(), C.Type) << FieldTypeName(C.Type);
    EXPECT_TRUE(A->Bound());
  }
  // The type picked can be wider than the value: a byte becomes ftSmallint, a Currency ftBCD and a
  // date ftDateTime. An array of bytes picks no type.
  const std::pair<Variant, TFieldType> FromVariant[] = {
      {Variant::FromByte(1), ftSmallint},   {Variant::FromLongWord(1), ftInteger},
      {Variant::FromSingle(1), ftFloat},    {Variant(Currency{}), ftBCD},
      {Variant::FromDate(1), ftDateTime},   {Variant(u"w"), ftString},
      {Variant(true), ftBoolean},           {Variant::FromWord(1), ftWord},
      {Variant(LargeInt{1}), ftLargeint},   {Variant::FromBytes({1}), ftUnknown},
  };
  for (const auto& [Value, Type] : FromVariant) {
    // SetValue picks a type when the parameter has none, so the type the previous row left must be
    // reset first.
    A->SetDataType(ftUnknown);
    A->SetValue(Value);
    EXPECT_EQ(A->DataType(), Type) << VarTypeName(Value.VarType());
  }
  // The type stays once known; setting the type clears the value.
  A->SetDataType(ftInteger);
  EXPECT_TRUE(A->IsNull());
  A->SetValue(Variant("12"));
  EXPECT_EQ(A->DataType(), ftInteger);
  EXPECT_EQ(A->AsInteger(), 12);
  // Null and empty differ in Bound: a null variant is a value that was given, while an empty one
  // takes the parameter back to not given.
  A->SetValue(Variant::Null());
  EXPECT_TRUE(A->IsNull());
  EXPECT_TRUE(A->Bound());
  A->SetValue(Variant());
  EXPECT_FALSE(A->Bound());
  // Booleans read as "True"/"False"; text the engine cannot hold is refused.
  A->SetAsBoolean(false);
  EXPECT_EQ(A->AsString(), u"False");
  // The refused set must leave type and value as they were, so the text has to be converted before
  // the parameter is touched.
  EXPECT_THROW(A->SetAsString(u"\u0416"), EDIRIDIConvertError);
  EXPECT_EQ(A->DataType(), ftBoolean);
  EXPECT_EQ(A->AsString(), u"False");
  A->SetText(u"7");
  EXPECT_EQ(A->AsInteger(), 7);
  // The integer, float and text setters leave what a new variant of the
  // value would, whatever the parameter held before.
  struct TInPlace {
    std::function<void()> Set;
    Variant Expected;
    TFieldType Type;
  };
  const TInPlace InPlace[] = {
      {[&] { A->SetAsInteger(-3); }, Variant(Integer{-3}), ftInteger},
      {[&] { A->SetAsString(u"Name 12345"); }, Variant("Name 12345"), ftString},
      {[&] { A->SetAsFloat(0.5); }, Variant(0.5), ftFloat},
      {[&] { A->SetAsString(u""); }, Variant(""), ftString},
      // Text past the short plain-ASCII path: a Windows-1252 letter, a
      // long text.
      {[&] { A->SetAsString(u"caf\u00e9"); }, Variant("caf\xe9"), ftString},
      // Plain text is narrowed four characters at a time: a letter that
      // opens a group, one inside a group, a tail shorter than a group.
      {[&] { A->SetAsString(u"abcd\u20ac"); }, Variant("abcd\x80"), ftString},
      {[&] { A->SetAsString(u"Name \u00e9t\u00e9"); }, Variant("Name \xe9t\xe9"), ftString},
      {[&] { A->SetAsString(u"abcdefg"); }, Variant("abcdefg"), ftString},
      {[&] { A->SetAsString(WideString(300, u'x')); }, Variant(AnsiString(300, 'x')), ftString},
  };
  for (const TInPlace& C : InPlace) {
    // The setters start from an empty, a null and a long text value, because nothing of what was
    // held may show in the result.
    for (const Variant& Held : {Variant(), Variant::Null(), Variant("a text long enough to need the heap")}) {
      // No row of the table expects ftBlob, so a setter that failed to set the type would be
      // caught.
      A->SetDataType(ftBlob);
      A->SetValue(Held);
      C.Set();
      EXPECT_EQ(A->Value(), C.Expected) << FieldTypeName(C.Type);
      EXPECT_EQ(A->DataType(), C.Type);
      EXPECT_TRUE(A->Bound());
      EXPECT_FALSE(A->IsNull());
    }
  }
}

TEST(ParamsTest, CollectionLookupsValuesAndComparison) {
  TDIRIDIParams P;
  P.CreateParam(ftInteger, u"A")->SetAsInteger(1);
  P.CreateParam(ftString, u"B")->SetAsString(u"two");
  EXPECT_EQ(ErrorOf([&] { P.ParamByName(u"C"); }), "Parameter 'C' not found");
  EXPECT_EQ(P.FindParam(u"b"), P.Items(1));
  // A list of names gives an array in the order of the list; a single name gives the plain value.
  Variant Both = P.ParamValues(u"A;B");
  ASSERT_EQ(Both.Items().size(), 2u);
  EXPECT_EQ(Both.Items()[1].AsAnsiString(), "two");
  EXPECT_EQ(P.ParamValues(u"a").AsInteger(), 1);
  P.SetParamValues(u"A; B", Variant::FromArray({Variant(Integer{3}), Variant("four")}));
  EXPECT_EQ(P.ParamByName(u"A")->AsInteger(), 3);
  EXPECT_EQ(P.ParamByName(u"B")->AsString(), u"four");
  EXPECT_EQ(ErrorOf([&] { P.ParamValues(u"A;Z"); }), "Parameter 'Z' not found");

  TDIRIDIParams Copy;
  Copy.Assign(P);
  EXPECT_TRUE(Copy.IsEqual(P));
  Copy.Items(0)->SetAsInteger(4);
  EXPECT_FALSE(Copy.IsEqual(P));

  TDIRIDIParams Target;
  Target.CreateParam(ftUnknown, u"B");
  // Keep has no counterpart in P and keeps its 8, since values are matched by name and not by
  // position.
  Target.CreateParam(ftInteger, u"Keep")->SetAsInteger(8);
  Target.AssignValues(P);
  EXPECT_EQ(Target.ParamByName(u"B")->AsString(), u"four");
  EXPECT_EQ(Target.ParamByName(u"Keep")->AsInteger(), 8);
}

TEST(ParamsTest, ToAndFromThePlatformsParameters) {
  TParams Platform;
  TParam* Bytes = Platform.CreateParam(ftBlob, u"Data");
  Bytes->SetValue(Variant::FromBytes({'h', 'i'}));
  TDIRIDIParams P;
  TDIRIDIParam* Mine = P.AddParam();
  Mine->Assign(*Bytes);
  EXPECT_EQ(Mine->Name(), u"Data");
  EXPECT_EQ(Mine->DataType(), ftBlob);
  EXPECT_EQ(Mine->Value().VarType(), varString);  // a byte array becomes 8-bit text
  EXPECT_EQ(Mine->AsBlob(), "hi");
  EXPECT_TRUE(Mine->Bound());
  TParam* Out = Platform.AddParam();
  Mine->AssignTo(*Out);
  EXPECT_EQ(Out->Name(), u"Data");
  EXPECT_EQ(Out->Value().AsAnsiString(), "hi");
  TStringList Lines;
  Lines.Add(u"one");
  Lines.Add(u"two");
  Mine->Assign(Lines);
  EXPECT_EQ(Mine->DataType(), ftMemo);
  EXPECT_EQ(Mine->AsMemo(), u"one\r\ntwo\r\n");
}

TEST(ParamsTest, StreamsCarryTheWholeValue) {
  TDIRIDIParams P;
  TDIRIDIParam* A = P.AddParam();
  TMemoryStream In;
  // The zero byte in the middle shows that the value is not cut like a C string. The position is
  // set to 3, yet loading takes all seven bytes from the start.
  In.WriteBuffer("abc\0def", 7);
  In.SetPosition(3);
  A->LoadFromStream(In, ftGraphic);
  EXPECT_EQ(A->DataType(), ftGraphic);
  EXPECT_EQ(A->AsBlob(), std::string("abc\0def", 7));
  TMemoryStream Out;
  // The stream holds ten bytes and stands at its end, yet the value must land on the first seven.
  Out.WriteBuffer("zzzzzzzzzz", 10);
  A->SaveToStream(Out);
  EXPECT_EQ(std::string(Out.Bytes().begin(), Out.Bytes().begin() + 7), std::string("abc\0def", 7));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

TEST(ParamsTest, FilesCarryTheWholeValue) {
  testing::TScratchDir Dir;
  const std::string Name = Dir.File("value.bin");
  TDIRIDIParams P;
  TDIRIDIParam* A = P.AddParam();
  // The length is passed because a string built from the bare literal would stop at the zero byte
  // and keep one of the three bytes.
  A->SetAsBlob(std::string("\x01\x00\x02", 3));
  A->SaveToFile(Name);
  TDIRIDIParam* B = P.AddParam();
  B->LoadFromFile(Name, ftBlob);
  EXPECT_EQ(B->AsBlob(), std::string("\x01\x00\x02", 3));
  EXPECT_THROW(B->LoadFromFile(Dir.File("missing"), ftBlob), EDIRIDIError);
}

}  // namespace
}  // namespace diridi
