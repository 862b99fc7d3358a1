// The functions the report language calls by name: a program derives from
// TReportSystemFunction and registers a factory under the function's name;
// a calculated text that calls the name gets a fresh object of it.
//
// ExecuteFunction receives the arguments in order followed by one slot for
// the result, which it sets. The signature text ("function Name(sName :
// string) : string;") gives the number of parameters; a call with another
// number of arguments is an error of the calculation.
//
// The registry may be changed and read from any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TReportSystemFunction {
 public:
  virtual ~TReportSystemFunction() = default;
  // The group the function is listed under.
  virtual AnsiString Category() { return "System"; }
  virtual AnsiString GetSignature() = 0;
  virtual bool IsFunction() { return true; }
  virtual bool HasParams() { return true; }
  virtual void ExecuteFunction(std::vector<Variant>& Params) = 0;
};

using TReportFunctionFactory = std::function<std::unique_ptr<TReportSystemFunction>()>;

// Registers Factory under Name (any case), replacing an earlier one.
void RegisterReportFunction(const AnsiString& Name, TReportFunctionFactory Factory);
void UnregisterReportFunction(const AnsiString& Name);
// A new object of the function registered as Name; nullptr when none is.
std::unique_ptr<TReportSystemFunction> CreateReportFunction(const AnsiString& Name);
std::vector<AnsiString> RegisteredReportFunctions();

// The number of parameters a signature text declares: the names before
// each ":" inside its parentheses, with "a, b : string" counting two.
Integer SignatureParamCount(const AnsiString& Signature);

}  // namespace diridi
