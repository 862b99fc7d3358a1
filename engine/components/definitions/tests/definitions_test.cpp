/*
 * Tests the definition collections, the mapping between platform and engine types, and the
 * conversion of definitions to engine records and back. The tests build collections in memory and
 * need no table or file. Errors are compared by their message text, with an empty text meaning
 * that nothing was raised. The record tests convert one way, check single members, and then
 * convert back or start from a record filled by hand.
 */
#include "engine/components/definitions/definition_records.h"

#include <gtest/gtest.h>

#include "engine/components/definitions/field_defs.h"
#include "engine/components/definitions/type_mapping.h"
#include "engine/components/testing/components_test_support.h"

namespace diridi {
namespace {

using testing::ErrorOf;

TEST(TypeMappingTest, BothWays) {
  // Back is separate from Type because the mapping is not one to one: ftWideString becomes code 1
  // with subtype 0, which reads back as ftString.
  struct TCase {
    TFieldType Type;
    Byte DataType, SubType;
    TFieldType Back;
  };
  // Types that share an engine code return as one common type, such as ftTypedBinary and ftOraClob
  // as ftBlob. Types mapped to code 0 return as ftUnknown.
  const TCase Cases[] = {
      {ftString, 1, 0, ftString},       {ftFixedChar, 1, 31, ftFixedChar},
      {ftWideString, 1, 0, ftString},   {ftGuid, 1, 50, ftGuid},
      {ftSmallint, 5, 0, ftSmallint},   {ftInteger, 6, 0, ftInteger},
      {ftAutoInc, 6, 29, ftAutoInc},    {ftWord, 12, 0, ftWord},
      {ftBoolean, 4, 0, ftBoolean},     {ftFloat, 7, 0, ftFloat},
      {ftCurrency, 7, 21, ftCurrency},  {ftBCD, 8, 0, ftBCD},
      {ftDate, 2, 0, ftDate},           {ftTime, 10, 0, ftTime},
      {ftDateTime, 11, 0, ftDateTime},  {ftBytes, 9, 0, ftBytes},
      {ftVarBytes, 15, 0, ftVarBytes},  {ftBlob, 3, 0, ftBlob},
      {ftTypedBinary, 3, 0, ftBlob},    {ftOraClob, 3, 0, ftBlob},
      {ftMemo, 3, 22, ftMemo},          {ftFmtMemo, 3, 22, ftMemo},
      {ftGraphic, 3, 26, ftGraphic},    {ftLargeint, 18, 0, ftLargeint},
      {ftCursor, 17, 0, ftUnknown},     {ftADT, 20, 0, ftADT},
      {ftArray, 21, 0, ftArray},        {ftReference, 22, 0, ftReference},
      {ftDataSet, 23, 0, ftDataSet},    {ftVariant, 0, 0, ftUnknown},
      {ftTimeStamp, 0, 0, ftUnknown},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(FieldTypeName(C.Type));
    EXPECT_EQ(FieldTypeToEngine(C.Type), (TEngineTypeCode{C.DataType, C.SubType}));
    EXPECT_EQ(EngineToFieldType(C.DataType, C.SubType), C.Back);
  }
  // These codes come from no platform type in the table above, so they are checked in the reading
  // direction only.
  EXPECT_EQ(EngineToFieldType(3, 24), ftMemo);
  EXPECT_EQ(EngineToFieldType(3, 33), ftMemo);
  EXPECT_EQ(EngineToFieldType(3, 36), ftBlob);
  EXPECT_EQ(EngineToFieldType(13, 0), ftInteger);
  EXPECT_EQ(EngineToFieldType(19, 0), ftLargeint);
  EXPECT_EQ(EngineToFieldType(24, 0), ftUnknown);
  // The arguments are type, length and decimals. A string takes its size from the length (30), a
  // BCD from the decimals (4), and an integer has size 0 whatever its length says.
  EXPECT_EQ(EngineFieldSize(1, 30, 0), 30);
  EXPECT_EQ(EngineFieldSize(8, 0, 4), 4);
  EXPECT_EQ(EngineFieldSize(6, 4, 0), 0);
}

TEST(FieldDefsTest, SizeChecksAndDefaultSizes) {
  TDIRIDIFieldDefs Defs;
  TDIRIDIFieldDef* D = Defs.AddFieldDef();
  D->SetDataType(ftString);
  EXPECT_EQ(D->Size(), 20);
  D->SetSize(0);  // the check is skipped for size 0
  EXPECT_EQ(D->Size(), 0);
  // 512 is the largest string size, so 513 is the first one refused.
  EXPECT_EQ(ErrorOf([&] { D->SetSize(513); }), "Invalid field size");
  EXPECT_EQ(D->Size(), 0);  // a refused size is not kept
  D->SetDataType(ftBCD);
  EXPECT_EQ(D->Size(), 4);
  D->SetSize(32);
  EXPECT_EQ(ErrorOf([&] { D->SetSize(33); }), "Invalid field size");
  // Each type change must replace the size left by the type before it, including the 32 set above
  // for BCD.
  for (auto [Type, Size] : {std::pair{ftFixedChar, 20}, {ftWideString, 20}, {ftBytes, 16},
                            {ftVarBytes, 16}, {ftArray, 10}, {ftGuid, 38}, {ftInteger, 0}}) {
    D->SetDataType(Type);
    EXPECT_EQ(D->Size(), Size) << FieldTypeName(Type);
  }
  // Size 0 fails here although SetSize(0) passed above: Add goes through Setup, which checks every
  // size. An integer takes no size but 0, so 4 is refused too.
  EXPECT_EQ(ErrorOf([&] { Defs.Add(u"Code", ftString, 0); }), "Invalid field size");
  EXPECT_EQ(ErrorOf([&] { Defs.Add(u"Code", ftInteger, 4); }), "Invalid field size");
  EXPECT_EQ(Defs.Count(), 1);  // the failed items were freed
  EXPECT_EQ(ErrorOf([&] { Defs.Add(u"", ftInteger); }), "Field name missing");
  EXPECT_EQ(ErrorOf([&] { Defs.Add(u"Code", ftString, 512); }), "");
  // Shows that the failed additions closed their updates as well; a count left above 0 would mean
  // an update still open.
  EXPECT_EQ(Defs.UpdateCount(), 0);
  // Found in spite of the different case.
  EXPECT_EQ(Defs.Find(u"CODE")->Size(), 512);
  EXPECT_EQ(ErrorOf([&] { Defs.Find(u"Nope"); }), "Field 'Nope' not found");
  // Position 0 puts the new item before the two already there.
  TDIRIDIFieldDef* First = Defs.Insert(0, u"First", ftInteger);
  EXPECT_EQ(Defs.Items(0), First);
}

TEST(FieldDefsTest, AssignBothPlatformDefinitions) {
  TFieldDefs Platform;
  TFieldDef* P = Platform.AddFieldDef();
  P->SetName(u"Qty");
  P->SetFieldNo(3);
  P->SetDataType(ftInteger);
  P->SetAttributes(TFieldAttributes{faRequired});
  TDIRIDIFieldDefs Defs;
  TDIRIDIFieldDef* D = Defs.AddFieldDef();
  D->Assign(*P);
  EXPECT_EQ(D->Name(), u"Qty");
  EXPECT_EQ(D->FieldNo(), 3);
  EXPECT_TRUE(D->Required());
  // Set after the first Assign because a platform definition brings no description; the copy below
  // must then take it from D.
  D->SetDescription(u"Quantity");
  TDIRIDIFieldDef* Copy = Defs.AddFieldDef();
  Copy->Assign(*D);
  EXPECT_EQ(Copy->Description(), u"Quantity");
  // Completes the chain from platform definition to engine-side definition, to its copy, and back
  // to a platform definition.
  TFieldDef* Out = Platform.AddFieldDef();
  Copy->AssignTo(*Out);
  EXPECT_EQ(Out->Name(), u"Qty");
  EXPECT_EQ(Out->Precision(), 0);
  EXPECT_TRUE(Out->Required());

  // Nameless items of a table's definitions take the table's name.
  TComponent Table(nullptr);
  Table.SetName(u"Orders");
  TDIRIDIFieldDefs Owned(&Table);
  // Five letters of the class name, "DIRID", stand between the owner's name and the item's ID + 1.
  EXPECT_EQ(Owned.AddFieldDef()->Name(), u"OrdersDIRID1");
  EXPECT_EQ(Owned.AddFieldDef()->Name(), u"OrdersDIRID2");
}

TEST(IndexDefsTest, OptionsDescendingFieldsAndNames) {
  TDIRIDIIndexDefs Defs;
  TDIRIDIIndexDef* Primary = Defs.Add(u"", u"ID", TIndexOptions{ixPrimary, ixUnique});
  EXPECT_EQ(Primary->DisplayName(), u"<Primary>");
  // The options are empty, yet the index must end up descending because a descending field is
  // named.
  TDIRIDIIndexDef* ByName = Defs.Add(u"ByName", u"Name;ID", TIndexOptions{}, u"Name");
  EXPECT_TRUE(ByName->Options().Contains(ixDescending));
  EXPECT_EQ(ByName->DescFields(), u"Name");
  // The opposite case: the option without a list fills the list from the index's fields.
  TDIRIDIIndexDef* Down = Defs.Add(u"Down", u"Qty", TIndexOptions{ixDescending});
  EXPECT_EQ(Down->DescFields(), u"Qty");
  EXPECT_EQ(ErrorOf([&] { Defs.Add(u"BYNAME", u"X", {}); }), "Duplicate index name 'BYNAME'");
  EXPECT_EQ(ErrorOf([&] { Defs.Find(u"Nope"); }), "Index 'Nope' not found");
  TDIRIDIIndexDef* Expr = Defs.Add(u"Expr", u"Name", {});
  // The text "Name" stays stored, but Fields() must hide it once the index counts as an
  // expression.
  Expr->SetOptions(TIndexOptions{ixExpression});
  EXPECT_EQ(Expr->Fields(), u"");
  // Same text as before, so this checks that SetFields does not return early while ixExpression is
  // set.
  Expr->SetFields(u"Name");
  EXPECT_FALSE(Expr->Options().Contains(ixExpression));
}

// The order of the additions matters: "Longer" and "Insensitive" stand before the indexes that
// should win, so a search taking the first rough match would fail.
TEST(IndexDefsTest, GetIndexForFieldsInTwoPasses) {
  TDIRIDIIndexDefs Defs;
  Defs.Add(u"Longer", u"CodeX", {});
  Defs.Add(u"Pair", u"Code;Name", {});
  Defs.Add(u"Insensitive", u"Name;Code", TIndexOptions{ixCaseInsensitive});
  Defs.Add(u"Exact", u"name", {});
  // Exact pass first, ignoring case.
  EXPECT_EQ(Defs.GetIndexForFields(u"Name", false)->Name(), u"Exact");
  // Prefix pass: "Code" followed by ";", never the longer field name.
  EXPECT_EQ(Defs.GetIndexForFields(u"Code", false)->Name(), u"Pair");
  // "Exact" is now skipped as case-sensitive, and the prefix pass finds "Name;Code".
  EXPECT_EQ(Defs.GetIndexForFields(u"Name", true)->Name(), u"Insensitive");
  EXPECT_EQ(Defs.GetIndexForFields(u"Qty", false), nullptr);
  EXPECT_EQ(ErrorOf([&] { Defs.FindIndexForFields(u"Qty"); }), "No index for fields 'Qty'");
}

TEST(DefinitionRecordsTest, FieldsToEngineRecordsAndBack) {
  TDIRIDIFieldDefs Fields;
  // The field numbers are given explicitly, since Add without one stores 0 and the records carry
  // the number.
  Fields.Add(1, u"ID", ftAutoInc);
  // The 70-character name and 120-character description exceed the record's limits of 60 and 100,
  // so both must arrive cut.
  Fields.Add(2, WideString(70, u'N'), ftString, 30, true, u"x", u"a", u"z", WideString(120, u'd'),
             fcUpperCase);
  Fields.Add(3, u"Price", ftBCD, 2);
  Fields.Add(4, u"Key", ftGuid, 38);
  Fields.Add(5, u"Notes", ftMemo, 0, false, {}, {}, {}, {}, fcNoChange, 6);

  const TDIRIDIFieldDefinition Id = FieldDefToEngine(*Fields.Items(0));
  EXPECT_EQ(Id.FieldNum, 1);
  EXPECT_EQ(Id.DataType, 6);
  EXPECT_EQ(Id.SubType, 29);
  EXPECT_EQ(Id.DataSize, 4);
  const TDIRIDIFieldDefinition Name = FieldDefToEngine(*Fields.Items(1));
  EXPECT_EQ(Name.FieldName, std::string(60, 'N'));
  EXPECT_EQ(Name.Length, 30);
  // One more than the length of 30.
  EXPECT_EQ(Name.DataSize, 31);
  EXPECT_TRUE(Name.Required);
  EXPECT_EQ(Name.CharCase, 2);
  EXPECT_EQ(Name.Default, "x");
  EXPECT_EQ(Name.Minimum, "a");
  EXPECT_EQ(Name.Maximum, "z");
  EXPECT_EQ(Name.Description, std::string(100, 'd'));
  const TDIRIDIFieldDefinition Price = FieldDefToEngine(*Fields.Items(2));
  EXPECT_EQ(Price.DataType, 8);
  EXPECT_EQ(Price.Decimals, 2);
  // The size stays apart from the decimals: 2 decimals, 34 bytes of data.
  EXPECT_EQ(Price.DataSize, 34);
  EXPECT_EQ(FieldDefToEngine(*Fields.Items(3)).Length, 38);
  const TDIRIDIFieldDefinition Notes = FieldDefToEngine(*Fields.Items(4));
  EXPECT_EQ(Notes.DataType, 3);
  EXPECT_EQ(Notes.SubType, 22);
  EXPECT_EQ(Notes.Compression, 6);

  TDIRIDIFieldDefs Back;
  // Each definition goes through a record and back in order, so the positions in Back match those
  // in Fields.
  for (Integer I = 0; I < Fields.Count(); ++I) AddEngineFieldDef(Back, FieldDefToEngine(*Fields.Items(I)));
  EXPECT_EQ(Back.Items(0)->DataType(), ftAutoInc);
  EXPECT_EQ(Back.Items(1)->Size(), 30);
  EXPECT_TRUE(Back.Items(1)->Required());
  EXPECT_EQ(Back.Items(1)->CharCase(), fcUpperCase);
  // For a BCD the size returns from the record's decimals, not from its length.
  EXPECT_EQ(Back.Items(2)->Size(), 2);
  EXPECT_EQ(Back.Items(4)->DataType(), ftMemo);
}

TEST(DefinitionRecordsTest, IndexesToEngineRecordsAndBack) {
  TDIRIDIFieldDefs Fields;
  Fields.Add(1, u"ID", ftInteger);
  Fields.Add(2, u"Name", ftString, 20);
  Fields.Add(3, u"Qty", ftInteger);
  TDIRIDIIndexDefs Indexes;
  // RecordID is no field definition, but as a special name it is accepted between two real fields.
  Indexes.Add(WideString(70, u'I'), u"Name;RecordID;Qty", TIndexOptions{ixUnique, ixCaseInsensitive},
              u"Qty", icFull, true);
  Indexes.Add(u"Hash", u"RecordHash", {});
  // Adding an index does not look up its field names; the unknown one is reported only on
  // conversion.
  Indexes.Add(u"Bad", u"Missing", {});
  const TDIRIDIIndexDefinition I = IndexDefToEngine(*Indexes.Items(0), Fields);
  EXPECT_EQ(I.IndexName, std::string(60, 'I'));
  EXPECT_EQ(I.KeyFieldCount, 3);
  EXPECT_EQ(I.KeyFields[0], 2);
  // Key field numbers are held as unsigned 16-bit values, so -1 reads as 65535 and -2 as 65534.
  EXPECT_EQ(I.KeyFields[1], 0xFFFF);  // RecordID, -1
  EXPECT_EQ(I.KeyFields[2], 3);
  EXPECT_FALSE(I.KeyDescendingFields[0]);
  // Only "Qty" is named as descending, and it stands at position 2 of the key.
  EXPECT_TRUE(I.KeyDescendingFields[2]);
  EXPECT_TRUE(I.KeyDescending);  // descending fields make the index descend
  EXPECT_TRUE(I.KeyUnique);
  EXPECT_TRUE(I.KeyCaseInsensitive);
  // icFull is the fourth value of TIndexCompression, counted from 0.
  EXPECT_EQ(I.KeyCompressionType, 3);
  EXPECT_TRUE(I.NoKeyStatistics);
  EXPECT_EQ(IndexDefToEngine(*Indexes.Items(1), Fields).KeyFields[0], 0xFFFE);  // RecordHash, -2
  EXPECT_EQ(ErrorOf([&] { IndexDefToEngine(*Indexes.Items(2), Fields); }), "Field 'Missing' not found");

  TDIRIDIIndexDefinition Engine;
  Engine.IndexName = "ByQty";
  Engine.KeyFieldCount = 3;
  Engine.KeyFields[0] = 3;
  Engine.KeyFields[1] = 9;  // no such field: left out
  Engine.KeyFields[2] = 0xFFFF;
  Engine.KeyDescendingFields[0] = true;
  Engine.KeyUnique = true;
  TDIRIDIIndexDefs Back;
  TDIRIDIIndexDef* Primary = AddEngineIndexDef(Back, 0, Engine, Fields);
  // Number 3 gives "Qty", 9 is dropped without leaving an empty name or a doubled ";", and 0xFFFF
  // turns back into "RecordID".
  EXPECT_EQ(Primary->Fields(), u"Qty;RecordID");
  // The flag at key position 0 belongs to "Qty", so only that name enters the descending list.
  EXPECT_EQ(Primary->DescFields(), u"Qty");
  EXPECT_TRUE(Primary->Options().Contains(ixPrimary));
  EXPECT_TRUE(Primary->Options().Contains(ixUnique));
  // An empty record at position 1 shows that the primary flag comes from the position, not from
  // the record.
  TDIRIDIIndexDef* Second = AddEngineIndexDef(Back, 1, TDIRIDIIndexDefinition{}, Fields);
  EXPECT_FALSE(Second->Options().Contains(ixPrimary));
}

}  // namespace
}  // namespace diridi
