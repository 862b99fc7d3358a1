// Datasets for the user-interface tests.
#pragma once

#include <string>

#include "platform/dataset/memory_dataset.h"

namespace diridi {

// Batches as the transfer page lists them.
inline void FillBatches(TMemoryDataSet& D) {
  // Adds one field definition. The size matters for the text field only, so the others pass 0.
  auto Add = [&D](const char16_t* Name, TFieldType Type, Integer Size) {
    TFieldDef* Def = D.FieldDefs().AddFieldDef();
    Def->SetName(Name);
    Def->SetDataType(Type);
    Def->SetSize(Size);
  };
  Add(u"Number", ftInteger, 0);
  Add(u"Business Day From", ftDate, 0);
  Add(u"Status", ftString, 15);
  Add(u"Sent", ftBoolean, 0);
  Add(u"Amount", ftFloat, 0);
  // The fields are defined before the table is opened, and the rows are added after.
  D.Open();
  // Days are counted as whole numbers: 45000 is 15 March 2023. The three statuses differ, and only
  // the first batch is marked as sent, so tests can tell the rows apart.
  const struct {
    Integer Number;
    TDateTime Day;
    const char16_t* Status;
    bool Sent;
    double Amount;
  } Rows[] = {{1, 45000, u"Sent", true, 12.5}, {2, 45001, u"Cancelled", false, 3}, {3, 45002, u"Void", false, 1234.25}};
  for (const auto& R : Rows) {
    D.Append();
    D.FieldByName(u"Number")->SetAsInteger(R.Number);
    D.FieldByName(u"Business Day From")->SetAsDateTime(R.Day);
    D.FieldByName(u"Status")->SetAsString(R.Status);
    D.FieldByName(u"Sent")->SetAsBoolean(R.Sent);
    D.FieldByName(u"Amount")->SetAsFloat(R.Amount);
    D.Post();
  }
  // Appending leaves the cursor on the last row; tests start from the first.
  D.First();
}

// Products for lookup lists.
inline void FillProducts(TMemoryDataSet& D, int Count = 30) {
  for (const char16_t* Name : {u"Code", u"Description"}) {
    TFieldDef* Def = D.FieldDefs().AddFieldDef();
    Def->SetName(Name);
    Def->SetDataType(ftString);
    Def->SetSize(30);
  }
  D.Open();
  const char16_t* Names[] = {u"Apple Pie", u"Cheddar", u"Cheese Pizza", u"Cola", u"Garlic Bread"};
  for (int I = 0; I < Count; ++I) {
    D.Append();
    // Codes run from P100 upwards, so row 2 is P102 and a Count of 3 ends there.
    std::u16string Code = u"P";
    for (char C : std::to_string(100 + I)) Code += static_cast<char16_t>(C);
    D.FieldByName(u"Code")->SetAsString(Code);
    std::u16string Description = Names[I % 5];
    // The five names repeat, so later rows add their number to stay distinct: row 5 is "Apple Pie
    // 5", row 28 "Cola 28".
    if (I >= 5) {
      Description += u" ";
      for (char C : std::to_string(I)) Description += static_cast<char16_t>(C);
    }
    D.FieldByName(u"Description")->SetAsString(Description);
    D.Post();
  }
  D.First();
}

}  // namespace diridi
