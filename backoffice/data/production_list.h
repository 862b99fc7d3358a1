// The kitchen production list of one pizza line of an order: the lines the
// kitchen reads (crust, supreme headings, toppings with their measures), in
// the order the production templates give.
//
// Input: the order lines that follow the pizza line (up to the next group
// leader or tabbed line) and the pizza's rows of the production-template
// table ("ProductionTemplate": "Pizza Code", "Crust Code", "Supreme Code",
// "Topping Code", "Is Topping", "Description", "Measurement", "Position").
// A line beginning "  -" is a modifier: a supreme of the crust starts an
// indented group ("***>" heading), any other switches to the single- or
// multi-topping rows (".SINGLETOP", ".MULTITOP"). Toppings take the
// template's description (with a portion mark such as "H1") and measure,
// and are placed by the template's position. Lines with a measure read
// Format("%-20s %-3.3f", description, measure / portion size x multiple
// portion); the first "Add " of a description is dropped. Pure.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

struct TProductionOrderLine {
  diridi::AnsiString Product;
  diridi::AnsiString Description;
  diridi::Integer PortionSize = 0;  // 0 whole, 1 half, 2 quarter, 3 third
  diridi::Integer MultiplePortion = 0;
};

struct TProductionTemplateRow {
  diridi::AnsiString CrustCode, SupremeCode, ToppingCode, Description;
  bool IsTopping = false;
  double Measurement = 0;
  diridi::Integer Position = 0;
};

std::vector<diridi::AnsiString> BuildProductionList(const std::vector<TProductionOrderLine>& Lines,
                                                    const std::vector<TProductionTemplateRow>& Templates);

}  // namespace backoffice
