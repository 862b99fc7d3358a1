/*
 * Keeps a process-wide table from function names to factories and counts the parameters in a
 * signature text. Names are upper-cased on registering, removing and looking up alike, which makes
 * them independent of case. One mutex guards the table, and a factory runs only after it is
 * released.
 */
#include "platform/report/language/report_functions.h"

#include <map>
#include <mutex>

#include "engine/foundation/text/ascii_text.h"

namespace diridi {

namespace {

struct TFunctionRegistry {
  std::mutex Lock;
  // The pair keeps the name as registered, for listing.
  std::map<std::string, std::pair<AnsiString, TReportFunctionFactory>> Factories;  // by upper-case name
};

TFunctionRegistry& Registry() {
  // Built on first use, so functions can be registered from static initialisers whatever their
  // order.
  static TFunctionRegistry R;
  return R;
}

}  // namespace

void RegisterReportFunction(const AnsiString& Name, TReportFunctionFactory Factory) {
  TFunctionRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Factories[AsciiUpperText(Name)] = {Name, std::move(Factory)};
}

void UnregisterReportFunction(const AnsiString& Name) {
  TFunctionRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Factories.erase(AsciiUpperText(Name));
}

std::unique_ptr<TReportSystemFunction> CreateReportFunction(const AnsiString& Name) {
  TReportFunctionFactory Factory;
  {
    TFunctionRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    auto It = R.Factories.find(AsciiUpperText(Name));
    if (It == R.Factories.end()) return nullptr;
    // The copy lets the factory run outside the lock: it may use the registry itself without a
    // deadlock, and unregistering the name meanwhile does not destroy it.
    Factory = It->second.second;
  }
  return Factory();
}

std::vector<AnsiString> RegisteredReportFunctions() {
  TFunctionRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  std::vector<AnsiString> Names;
  // Names come out sorted by their upper-case key.
  for (const auto& [Key, Entry] : R.Factories) Names.push_back(Entry.first);
  return Names;
}

// Without a complete pair of parentheses the count is 0. "(a, b: Integer; var c: string)" splits
// at ";" into two groups, which give 2 and 1.
Integer SignatureParamCount(const AnsiString& Signature) {
  const std::size_t Open = Signature.find('(');
  const std::size_t Close = Open == AnsiString::npos ? AnsiString::npos : Signature.find(')', Open);
  if (Close == AnsiString::npos) return 0;
  Integer Count = 0;
  std::string_view Inside(Signature.data() + Open + 1, Close - Open - 1);
  while (!Inside.empty()) {
    const std::size_t Semi = Inside.find(';');
    std::string_view Group = Inside.substr(0, Semi);
    Inside = Semi == std::string_view::npos ? std::string_view() : Inside.substr(Semi + 1);
    Group = Group.substr(0, Group.find(':'));
    for (std::string_view Modifier : {"const ", "var ", "out "}) {
      std::string_view T = TrimBlanks(Group);
      if (StartsWithNoCase(T, Modifier)) Group = T.substr(Modifier.size());
    }
    while (!Group.empty()) {
      const std::size_t Comma = Group.find(',');
      // Blank pieces do not count, so "( )" gives 0.
      if (!TrimBlanks(Group.substr(0, Comma)).empty()) ++Count;
      Group = Comma == std::string_view::npos ? std::string_view() : Group.substr(Comma + 1);
    }
  }
  return Count;
}

}  // namespace diridi
