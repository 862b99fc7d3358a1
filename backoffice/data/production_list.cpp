/*
 * Turns one pizza line of an order into the lines the kitchen reads. GetProductionList reads the
 * order lines after the pizza and the pizza's template rows, then passes both to
 * BuildProductionList, which touches no table. There the crust is chosen first, because it narrows
 * the template rows that toppings are matched against; then each row gets its text, measure and
 * position. Sorting comes last, so the earlier passes still see the rows in the sequence of the
 * order, on which the grouping depends.
 */
#include "backoffice/data/production_list.h"

#include <algorithm>
#include <cstdio>

#include "backoffice/data/data_module.h"
#include "backoffice/data/module_tables.h"
#include "engine/foundation/text/win1252.h"
#include "platform/dataset/dataset_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// PortionSize holds the divisor from PortionDivisor, not the order's code; 0 marks a "No ..."
// line, which gets neither template text nor measure. Position 99999 puts a row that no template
// places after those with smaller positions.
struct TMemoryRow {
  AnsiString Product;
  AnsiString Description;
  double PortionSize = 0;
  diridi::Integer MultiplePortion = 0;
  diridi::Integer Position = 99999;
  double Measurement = 0;
};

AnsiString TrimText(const AnsiString& Text) {
  const std::size_t B = Text.find_first_not_of(' ');
  if (B == AnsiString::npos) return "";
  return Text.substr(B, Text.find_last_not_of(' ') - B + 1);
}

AnsiString WithoutLeadingDash(const AnsiString& Text) { return !Text.empty() && Text[0] == '-' ? Text.substr(1) : Text; }

AnsiString WithoutFirstAdd(AnsiString Text) {
  const std::size_t At = Text.find("Add ");
  if (At != AnsiString::npos) Text.erase(At, 4);
  return Text;
}

AnsiString UpperText(AnsiString Text) {
  diridi::SystemUpperCase(Text);
  return Text;
}

// Code 1 is a half (divide by 2), 2 a quarter, 3 a third; other codes divide by 1. The result is
// never 0, which keeps 0 free as the mark of a "No" line.
double PortionDivisor(diridi::Integer PortionSize) {
  switch (PortionSize) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    default: return 1;
  }
}

std::vector<AnsiString> PlainList(const std::vector<TMemoryRow>& Rows) {
  std::vector<AnsiString> List;
  for (const TMemoryRow& R : Rows) List.push_back(WithoutFirstAdd(R.Description));
  return List;
}

}  // namespace

std::vector<AnsiString> BuildProductionList(const std::vector<TProductionOrderLine>& Lines,
                                            const std::vector<TProductionTemplateRow>& Templates) {
  std::vector<TMemoryRow> Rows;
  for (const TProductionOrderLine& L : Lines) {
    TMemoryRow R;
    R.Product = L.Product;
    // "  - No Ham" loses its outer blanks and dash and still holds "No ", so the whole description
    // is upper-cased and PortionSize stays 0. Only the first 10 characters are searched, so a
    // later "No " does not count.
    const AnsiString Head = WithoutLeadingDash(TrimText(L.Description.substr(0, 10)));
    if (Head.find("No ") != AnsiString::npos) {
      R.Description = UpperText(L.Description);
    } else {
      R.Description = L.Description;
      R.PortionSize = PortionDivisor(L.PortionSize);
      R.MultiplePortion = L.MultiplePortion;
    }
    Rows.push_back(R);
  }
  if (Templates.empty()) return PlainList(Rows);

  // The crust: the first template row whose crust is one of the lines.
  AnsiString Crust;
  for (const TProductionTemplateRow& T : Templates) {
    const auto It = std::find_if(Rows.begin(), Rows.end(), [&](const TMemoryRow& R) { return R.Product == T.CrustCode; });
    if (It != Rows.end()) {
      Crust = T.CrustCode;
      // Trimming keeps the crust from being read as a "  -" modifier in the later pass; position 0
      // lies below Base, which starts at 1.
      It->Description = TrimText(It->Description);
      It->Position = 0;
      break;
    }
  }
  // Templates exist but none of their crusts was ordered: the result is an empty list, not the
  // plain one.
  if (Crust.empty()) return {};
  std::vector<const TProductionTemplateRow*> OfCrust;
  for (const TProductionTemplateRow& T : Templates) {
    if (T.CrustCode == Crust) OfCrust.push_back(&T);
  }
  if (OfCrust.empty()) return PlainList(Rows);
  // Counted before the main pass, where only one topping against several matters. Counting stops
  // at 2, and a row matching several template rows counts once.
  int Toppings = 0;
  for (const TMemoryRow& R : Rows) {
    if (Toppings >= 2) break;
    for (const TProductionTemplateRow* T : OfCrust) {
      if (T->IsTopping && T->ToppingCode == R.Product) {
        ++Toppings;
        break;
      }
    }
  }

  diridi::Integer Base = 1;
  AnsiString Indent;
  // Until the first modifier, rows are matched against all template rows of the crust; each
  // modifier then narrows Current for itself and the lines after it. Base grows by 100 with it, so
  // template position 5 gives 6 before the first modifier and 106 after it.
  std::vector<const TProductionTemplateRow*> Current = OfCrust;
  for (TMemoryRow& R : Rows) {
    if (R.Description.rfind("  -", 0) == 0) {
      const auto Supreme = std::find_if(OfCrust.begin(), OfCrust.end(),
                                        [&](const TProductionTemplateRow* T) { return T->SupremeCode == R.Product; });
      AnsiString SupremeCode;
      if (Supreme != OfCrust.end()) {
        SupremeCode = R.Product;
        Indent = "  ";
        R.Description = "***>" + TrimText(R.Description);
        R.Position = Base;
      } else {
        SupremeCode = Toppings <= 1 ? ".SINGLETOP" : ".MULTITOP";
        Indent.clear();
      }
      Base += 100;
      Current.clear();
      for (const TProductionTemplateRow* T : OfCrust) {
        if (T->SupremeCode == SupremeCode) Current.push_back(T);
      }
    }
    const auto Topping = std::find_if(Current.begin(), Current.end(),
                                      [&](const TProductionTemplateRow* T) { return T->ToppingCode == R.Product; });
    // A row without a match keeps the position it has: 99999, or the one set as crust or heading.
    if (Topping == Current.end()) {
      R.Description = TrimText(R.Description);
      continue;
    }
    if (R.PortionSize != 0) {
      // "  -H1 Ham" is cut and trimmed to "-H1", then "H1"; with Indent empty and template text
      // "Ham" the row reads "H1 Ham".
      const AnsiString Head = WithoutLeadingDash(TrimText(R.Description.substr(0, 6))).substr(0, 2);
      const AnsiString Mark =
          Head.size() == 2 && AnsiString("H1.H2.Q1.Q2.Q3.Q4.T1.T2.T3").find(Head) != AnsiString::npos ? Head : "";
      R.Description = Indent + Mark + " " + (*Topping)->Description;
      R.Measurement = (*Topping)->Measurement;
    }
    R.Position = Base + (*Topping)->Position;
  }

  // Stable, so rows sharing a position, such as all those at 99999, stay in the sequence of the
  // order.
  std::stable_sort(Rows.begin(), Rows.end(),
                   [](const TMemoryRow& A, const TMemoryRow& B) { return A.Position < B.Position; });
  std::vector<AnsiString> List;
  for (const TMemoryRow& R : Rows) {
    const AnsiString Text = WithoutFirstAdd(R.Description);
    // A measure of 8 on a half (divisor 2) with multiple portion 1 prints 4.000. The test for 0
    // guards the division, and snprintf cuts a line at 127 characters.
    if (R.Measurement != 0 && R.PortionSize != 0) {
      char Buffer[128];
      std::snprintf(Buffer, sizeof Buffer, "%-20s %-3.3f", Text.c_str(),
                    R.Measurement / R.PortionSize * static_cast<double>(R.MultiplePortion));
      List.emplace_back(Buffer);
    } else {
      List.push_back(Text);
    }
  }
  return List;
}

void TDataModuleMain::GetProductionList(diridi::Integer OrderNumber, diridi::Integer LineOrder,
                                        std::vector<AnsiString>* List) {
  if (OrderNumber == 0 || LineOrder == 0 || List == nullptr) return;
  List->clear();
  auto Items = MakeTable(u"AppDatabase", u"OrderItems", u"By Order Number");
  Items->Open();
  TTableCloser CloseItems(*Items);
  if (!Items->FindKey({diridi::Variant(OrderNumber), diridi::Variant(LineOrder)})) return;
  const AnsiString Pizza = diridi::ToAnsi(Items->FieldByName(u"Product")->AsString());
  std::vector<TProductionOrderLine> Lines;
  // Starts past the pizza line that FindKey stopped on. The index keeps an order's lines together,
  // so the first line of another order ends the reading.
  for (Items->Next(); !Items->Eof(); Items->Next()) {
    if (Items->FieldByName(u"Order Number")->AsInteger() != OrderNumber) break;
    if (Items->FieldByName(u"Group Leader")->AsBoolean() || Items->FieldByName(u"Tab Number")->AsInteger() != 0) break;
    TProductionOrderLine L;
    L.Product = diridi::ToAnsi(Items->FieldByName(u"Product")->AsString());
    L.Description = diridi::ToAnsi(Items->FieldByName(u"Description")->AsString());
    L.PortionSize = Items->FieldByName(u"Portion Size")->AsInteger();
    L.MultiplePortion = Items->FieldByName(u"Multiple Portion")->AsInteger();
    Lines.push_back(L);
  }
  auto Templates = MakeTable(u"AppDatabase", u"ProductionTemplate", u"By Pizza Code");
  Templates->Open();
  TTableCloser CloseTemplates(*Templates);
  std::vector<TProductionTemplateRow> Rows;
  for (Templates->First(); !Templates->Eof(); Templates->Next()) {
    // The sequence of the rows kept here matters: BuildProductionList takes the crust from the
    // first one that matches.
    if (diridi::ToAnsi(Templates->FieldByName(u"Pizza Code")->AsString()) != Pizza) continue;
    TProductionTemplateRow R;
    R.CrustCode = diridi::ToAnsi(Templates->FieldByName(u"Crust Code")->AsString());
    R.SupremeCode = diridi::ToAnsi(Templates->FieldByName(u"Supreme Code")->AsString());
    R.ToppingCode = diridi::ToAnsi(Templates->FieldByName(u"Topping Code")->AsString());
    R.Description = diridi::ToAnsi(Templates->FieldByName(u"Description")->AsString());
    R.IsTopping = Templates->FieldByName(u"Is Topping")->AsBoolean();
    R.Measurement = Templates->FieldByName(u"Measurement")->AsFloat();
    R.Position = Templates->FieldByName(u"Position")->AsInteger();
    Rows.push_back(R);
  }
  *List = BuildProductionList(Lines, Rows);
}

}  // namespace backoffice
