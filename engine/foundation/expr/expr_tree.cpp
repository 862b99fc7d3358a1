/*
 * Copies, frees, compares, searches and prints expression trees. Copying, freeing and comparing
 * follow the left, right and argument links whatever the node's type, while searching and printing
 * choose links by TokenType. CopyExpression builds inside an owning pointer whose deleter is
 * FreeExpression, so a copy that fails halfway is dropped whole. Printing is mutually recursive:
 * ExpressionToStr hands extended binary and function nodes to their helpers, which come back to it
 * through Argument.
 */
#include "engine/foundation/expr/expr_tree.h"

#include <vector>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

TDIRIDIExprToken* CopyExpression(const TDIRIDIExprToken* Root) {
  if (Root == nullptr) return nullptr;
  TDIRIDIExprTreePtr Result(new TDIRIDIExprToken);
  Result->Copy(*Root);
  // Copy took the source's operands and arguments as references; each is
  // replaced by its own copy before anything can fail and free the result.
  Result->LeftExpToken = nullptr;
  Result->RightExpToken = nullptr;
  const Integer Count = Root->ArgumentCount();
  for (Integer I = 0; I < Count; ++I) Result->SetArgumentExpToken(I, nullptr);
  // Each finished subtree is attached at once, so if a later copy throws, Result already owns it
  // and frees it. The recursion goes as deep as the tree.
  Result->LeftExpToken = CopyExpression(Root->LeftExpToken);
  Result->RightExpToken = CopyExpression(Root->RightExpToken);
  for (Integer I = 0; I < Count; ++I) {
    Result->SetArgumentExpToken(I, CopyExpression(Root->GetArgumentExpToken(I)));
  }
  // Gives up ownership without freeing; from here the caller has to free the tree.
  return Result.release();
}

void FreeExpression(TDIRIDIExprToken*& Root) {
  // Iterative, so that freeing never runs out of stack whatever the depth.
  std::vector<TDIRIDIExprToken*> Pending;
  if (Root != nullptr) Pending.push_back(Root);
  Root = nullptr;
  while (!Pending.empty()) {
    // Children are pushed before their parent is deleted, because the links are unreadable
    // afterwards. For a + b the stack holds "+", then a and b; b is freed before a.
    TDIRIDIExprToken* Node = Pending.back();
    Pending.pop_back();
    if (Node->LeftExpToken != nullptr) Pending.push_back(Node->LeftExpToken);
    if (Node->RightExpToken != nullptr) Pending.push_back(Node->RightExpToken);
    for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
      if (TDIRIDIExprToken* Argument = Node->GetArgumentExpToken(I)) Pending.push_back(Argument);
      // The entry is cleared once its subtree is on the stack, so the node goes away without
      // referring to it.
      Node->SetArgumentExpToken(I, nullptr);
    }
    delete Node;
  }
}

bool ExpressionsEqual(const TDIRIDIExprToken* A, const TDIRIDIExprToken* B) {
  // With at least one side null, the pointers are equal exactly when both are null.
  if (A == nullptr || B == nullptr) return A == B;
  // Operands are compared by position, so a + b does not equal b + a when a and b differ. The
  // node's own Compare comes last, after the subtrees have matched.
  if (!ExpressionsEqual(A->LeftExpToken, B->LeftExpToken)) return false;
  if (!ExpressionsEqual(A->RightExpToken, B->RightExpToken)) return false;
  if (A->ArgumentCount() != B->ArgumentCount()) return false;
  for (Integer I = 0; I < A->ArgumentCount(); ++I) {
    if (!ExpressionsEqual(A->GetArgumentExpToken(I), B->GetArgumentExpToken(I))) return false;
  }
  return A->Compare(*B);
}

// Goes depth first and stops at the first hit. In 1 + F(X, Y) the constant yields null, the
// function's arguments are tried next, and X is returned before Y is looked at.
TDIRIDIExprToken* FindFirstFieldToken(TDIRIDIExprToken* Root) {
  if (Root == nullptr) return nullptr;
  switch (Root->TokenType) {
    case etUNARY:
      return FindFirstFieldToken(Root->LeftExpToken);
    case etBINARY:
    case etCOMPARE:
      if (TDIRIDIExprToken* Found = FindFirstFieldToken(Root->LeftExpToken)) return Found;
      return FindFirstFieldToken(Root->RightExpToken);
    case etEXTBINARY:
    case etFUNC:
      for (Integer I = 0; I < Root->ArgumentCount(); ++I) {
        if (TDIRIDIExprToken* Found = FindFirstFieldToken(Root->GetArgumentExpToken(I))) {
          return Found;
        }
      }
      return nullptr;
    case etFIELD:
      return Root;
    default:
      return nullptr;
  }
}

TDIRIDIExprToken* FindLastPositionToken(TDIRIDIExprToken* Root) {
  if (Root == nullptr) return nullptr;
  switch (Root->TokenType) {
    case etUNARY:
      // Without an operand the operator itself is the furthest position known.
      if (Root->LeftExpToken == nullptr) return Root;
      return FindLastPositionToken(Root->LeftExpToken);
    case etBINARY:
    case etCOMPARE: {
      TDIRIDIExprToken* Left = FindLastPositionToken(Root->LeftExpToken);
      TDIRIDIExprToken* Right = FindLastPositionToken(Root->RightExpToken);
      // A missing side leaves the answer to the other one; with both missing the node stands for
      // itself, so a non-null root never gives null.
      if (Left == nullptr) return Right != nullptr ? Right : Root;
      if (Right == nullptr) return Left;
      const bool RightIsBefore =
          Right->Line < Left->Line || (Right->Line == Left->Line && Right->Column < Left->Column);
      return RightIsBefore ? Left : Right;
    }
    default:
      return Root;
  }
}

TDIRIDIExprOperator AggregateNameToOperator(const AnsiString& Name) {
  struct TAggregate {
    const char* Name;
    TDIRIDIExprOperator Operator;
  };
  static constexpr TAggregate kAggregates[] = {
      {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
      {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST}};
  for (const TAggregate& Aggregate : kAggregates) {
    if (SameTextAscii(Name, Aggregate.Name)) return Aggregate.Operator;
  }
  // Doubles as the answer that the name is not an aggregate.
  return eoNOTDEFINED;
}

namespace {

const char* ExtractPartName(TDIRIDIExprOperator Operator) {
  static constexpr const char* kParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                           "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
  // The table is indexed by distance from eoEXTRACTYEAR, so its order and length must match the
  // enum's run of extract operators. There is no range check here; FunctionToStr tests the range
  // before calling.
  return kParts[Operator - eoEXTRACTYEAR];
}

AnsiString Argument(const TDIRIDIExprToken* Root, Integer Index) {
  // A null entry prints as empty text, because ExpressionToStr accepts a null root.
  return ExpressionToStr(Root->GetArgumentExpToken(Index));
}

// Argument 1 and the ones after it: First before argument 1, Between before
// each later one.
AnsiString FurtherArguments(const TDIRIDIExprToken* Root, const char* First, const char* Between) {
  // Stays empty when there is no argument beyond argument 0.
  AnsiString Text;
  for (Integer I = 1; I < Root->ArgumentCount(); ++I) {
    Text += (I == 1 ? First : Between) + Argument(Root, I);
  }
  return Text;
}

AnsiString ExtendedBinaryToStr(const TDIRIDIExprToken* Root) {
  // Argument 0 is the tested value and the rest are what it is tested against. An IN node with X,
  // 1 and 2 prints as "X IN (1 , 2)", a BETWEEN node as "X BETWEEN 1 AND 2".
  AnsiString Text = Argument(Root, 0) + " " + Root->TokenLiteral;
  switch (Root->TokenOperator) {
    case eoLIKE:
    case eoSUBIN:
    case eoNOTLIKE:
    case eoNOTSUBIN:
      return Text + FurtherArguments(Root, " ", " ");
    case eoIN:
    case eoNOTIN:
      // With no list to print, the closing bracket would otherwise stand alone.
      if (Root->ArgumentCount() < 2) return Text;
      return Text + FurtherArguments(Root, " (", " , ") + ")";
    case eoBETWEEN:
    case eoNOTBETWEEN:
      return Text + FurtherArguments(Root, " ", " AND ");
    default:
      return Text;
  }
}

AnsiString FunctionToStr(const TDIRIDIExprToken* Root) {
  AnsiString Text = Root->TokenLiteral + "(";
  const TDIRIDIExprOperator Operator = Root->TokenOperator;
  if (Operator == eoTRIMLEADING || Operator == eoTRIMTRAILING || Operator == eoTRIMBOTH) {
    // The side to trim is held in the operator, not in an argument, so its word has to be put
    // back, as in "TRIM(LEADING A,B)".
    const char* Where = Operator == eoTRIMLEADING    ? "LEADING"
                        : Operator == eoTRIMTRAILING ? "TRAILING"
                                                     : "BOTH";
    Text += AnsiString(Where) + " " + Argument(Root, 0) + "," + Argument(Root, 1);
  } else if (Operator == eoCAST) {
    // The target type is read from the cast node itself; the argument list holds just the value
    // being cast.
    Text += Argument(Root, 0) + "," +
            SQLDataTypeName(Root->DataType, Root->SubType, static_cast<Word>(Root->DataSize()),
                            Root->DataDecimals);
  } else if (Operator >= eoEXTRACTYEAR && Operator <= eoEXTRACTMSECOND) {
    // The part is likewise encoded in the operator: "EXTRACT(YEAR,X)" has X as its sole printed
    // argument.
    Text += AnsiString(ExtractPartName(Operator)) + "," + Argument(Root, 0);
  } else {
    for (Integer I = 0; I < Root->ArgumentCount(); ++I) {
      if (I > 0) Text += ",";
      Text += Argument(Root, I);
    }
  }
  return Text + ")";
}

}  // namespace

AnsiString ExpressionToStr(const TDIRIDIExprToken* Root) {
  if (Root == nullptr) return AnsiString();
  switch (Root->TokenType) {
    case etUNARY:
      if (Root->TokenOperator == eoMINUS || Root->TokenOperator == eoPLUS) {
        return Root->TokenLiteral;
      }
      return Root->TokenLiteral + " " + ExpressionToStr(Root->LeftExpToken);
    case etBINARY:
    case etCOMPARE:
      return ExpressionToStr(Root->LeftExpToken) + " " + Root->TokenLiteral + " " +
             ExpressionToStr(Root->RightExpToken);
    case etEXTBINARY:
      return ExtendedBinaryToStr(Root);
    case etFUNC:
      return FunctionToStr(Root);
    default:
      // Other kinds print their literal, without looking at any links.
      return Root->TokenLiteral;
  }
}

}  // namespace diridi
