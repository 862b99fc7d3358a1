/*
 * Checks that a single node has the operands, arguments and value that its kind and operator call
 * for, and groups operators for other walks. TokenShapeFault looks at the data type and value
 * size, then passes the node to TokenStructureFault, which picks the operator test and the
 * argument minimum by token kind. A fault comes back as a string literal that nobody frees, and
 * nullptr means the node passed. Subtrees are not descended into, except that a CASE node also has
 * its two list nodes inspected, so a caller has to run the check on each node of a tree.
 */
#include "engine/foundation/expr/expr_shape.h"

#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// Negative because 0 is a real minimum, as for PI or CURDATE.
constexpr Integer kNotAFunction = -1;

// The fewest arguments a function node needs; kNotAFunction for operators
// that never head an etFUNC node.
Integer FunctionMinArguments(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoPI:
    case eoRAND:
    case eoCUSTOMFUNC:
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP:
    case eoCURGUID:
    case eoSUBEXISTS:
    case eoNOTSUBEXISTS:
      return 0;
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG:
    case eoSTDDEV:
    case eoLIST:
    case eoUPPER:
    case eoLOWER:
    case eoLENGTH:
    case eoCAST:
    case eoABS:
    case eoROUND:
    case eoTRUNCATE:
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCEILING:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoFLOOR:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIGN:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
    case eoCOALESCE:
    case eoCASEOPTION:
      return 1;
    case eoSUBSTRING:
    case eoPOS:
    case eoOCCURS:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT:
    case eoCONCAT:
    case eoMOD:
    case eoATAN2:
    case eoPOWER:
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
    case eoNULLIF:
    case eoCASE:
    case eoCASERESULT:
      return 2;
    case eoREPLACE:
    case eoIF:
    case eoIFNULL:
      return 3;
    default:
      // Relies on the EXTRACT and MSECS operators being numbered without a gap, 51 to 66. A new
      // one numbered outside that range needs its own case.
      if (Operator >= eoEXTRACTYEAR && Operator <= eoMSECSMSECS) return 1;
      return kNotAFunction;
  }
}

// The tested value counts as an argument, so IN needs the value and at least one item, and BETWEEN
// needs value, low and high. The optional ESCAPE of LIKE is not part of the minimum.
Integer ExtendedMinArguments(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoLIKE:
    case eoNOTLIKE:
    case eoIN:
    case eoNOTIN:
    case eoSUBIN:
    case eoNOTSUBIN:
      return 2;
    case eoBETWEEN:
    case eoNOTBETWEEN:
      return 3;
    default:
      return kNotAFunction;
  }
}

// The ranges follow the enum numbers: 3 to 8 for comparisons and 17 to 20 for arithmetic. eoMOD is
// 72 and has to be named; it is also accepted as a function of two arguments.
bool IsBinaryOperator(TDIRIDIExprOperator Operator) {
  return (Operator >= eoEQ && Operator <= eoLE) || Operator == eoAND || Operator == eoOR ||
         (Operator >= eoADD && Operator <= eoDIV) || Operator == eoMOD;
}

// Sets no upper limit, but scans the whole list and not just the required part: a SUBSTRING with
// three entries fails if the third is nil.
const char* ArgumentsFault(const TDIRIDIExprToken& Token, Integer MinArguments) {
  if (Token.ArgumentCount() < MinArguments) return "too few arguments";
  for (Integer I = 0; I < Token.ArgumentCount(); ++I) {
    if (Token.GetArgumentExpToken(I) == nullptr) return "a missing argument";
  }
  return nullptr;
}

// CASE holds its conditions and its results (one more, the ELSE value) in
// two list nodes.
const char* CaseFault(const TDIRIDIExprToken& Token) {
  // Both pointers are used unchecked, so ArgumentsFault must have passed the node with a minimum
  // of 2 beforehand.
  const TDIRIDIExprToken* Options = Token.GetArgumentExpToken(0);
  const TDIRIDIExprToken* Results = Token.GetArgumentExpToken(1);
  if (Options->TokenType != etFUNC || Options->TokenOperator != eoCASEOPTION ||
      Results->TokenType != etFUNC || Results->TokenOperator != eoCASERESULT) {
    return "a CASE without its condition and result lists";
  }
  // Three conditions need at least four results, the extra one being the ELSE value.
  if (Results->ArgumentCount() < Options->ArgumentCount() + 1) return "a CASE short of results";
  return nullptr;
}

}  // namespace

bool IsAggregateOperator(TDIRIDIExprOperator Operator) {
  // eoLIST is 109, far from the run 21 to 27 that holds the other aggregates.
  return (Operator >= eoSUM && Operator <= eoSTDDEV) || Operator == eoLIST;
}

// ABS, SIGN, CEILING and FLOOR also need just one argument but are not in this group.
bool IsOneArgumentFloatFunction(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
      return true;
    default:
      return false;
  }
}

const char* TokenShapeFault(const TDIRIDIExprToken& Token) {
  // Type 0 means not yet known and is let through.
  if (Token.DataType != 0 && !IsDataType(Token.DataType)) return "an unknown data type";
  // Code that reads a fixed-size value takes its full width whatever DataSize says, so a short one
  // is refused. A longer value passes.
  if (Token.DataSize() < FixedValueSize(Token.DataType)) {
    return "a value shorter than its data type";
  }
  return TokenStructureFault(Token);
}

const char* TokenStructureFault(const TDIRIDIExprToken& Token) {
  // An operator read from packed bytes can hold a number up to 255, so anything from 110 up is
  // turned away before the tables are consulted.
  if (Token.TokenOperator >= kExprOperatorCount) return "an unknown operator";
  const TDIRIDIExprOperator Operator = Token.TokenOperator;
  switch (Token.TokenType) {
    case etUNARY:
      if (Operator != eoNOT && Operator != eoMINUS && Operator != eoPLUS) {
        return "an operator that is not unary";
      }
      return Token.LeftExpToken == nullptr ? "a missing operand" : nullptr;
    case etBINARY:
    case etCOMPARE:
      if (!IsBinaryOperator(Operator)) return "an operator that is not binary";
      if (Token.LeftExpToken == nullptr || Token.RightExpToken == nullptr) {
        return "a missing operand";
      }
      return nullptr;
    case etEXTBINARY: {
      const Integer MinArguments = ExtendedMinArguments(Operator);
      if (MinArguments == kNotAFunction) return "an operator that is not an extended predicate";
      return ArgumentsFault(Token, MinArguments);
    }
    case etFUNC: {
      const Integer MinArguments = FunctionMinArguments(Operator);
      if (MinArguments == kNotAFunction) return "an operator that is not a function";
      // Has to come before CaseFault, which dereferences the first two arguments.
      if (const char* Fault = ArgumentsFault(Token, MinArguments)) return Fault;
      return Operator == eoCASE ? CaseFault(Token) : nullptr;
    }
    case etFIELD:
    case etCONST:
      return nullptr;
    default:
      // etNULL and etTUPLE are never built, and nothing evaluates them.
      return "an unknown token kind";
  }
}

// Swaps the direction and does not negate: eoLT becomes eoGT, not eoGE. eoEQ and eoNE read the
// same both ways and fall to the default.
TDIRIDIExprOperator MirroredComparison(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoGT:
      return eoLT;
    case eoLT:
      return eoGT;
    case eoGE:
      return eoLE;
    case eoLE:
      return eoGE;
    default:
      return Operator;
  }
}

}  // namespace diridi
