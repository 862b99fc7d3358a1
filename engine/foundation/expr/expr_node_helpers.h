// Small helpers that the parser and the verifier share for filling in the
// nodes they build or retype. Pure functions over the caller's nodes.
#pragma once

#include <cstring>

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

// Gives a node a fixed result type with the size of its values (a GUID
// string 39 bytes).
inline void SetResultType(TDIRIDIExprToken& Node, Byte DataType, Byte SubType = 0) {
  Node.DataType = DataType;
  Node.SubType = SubType;
  Node.SetDataSize(DataType == DIRIDI_STRING ? GetMaxDataSize(DataType, SubType)
                                             : CalcDataSize(DataType, SubType, 0));
}

// Stores Text with its terminating zero as the node's value.
inline void SetStringValue(TDIRIDIExprToken& Node, const AnsiString& Text) {
  Node.SetDataSize(static_cast<Integer>(Text.size()) + 1);
  std::memcpy(Node.Value(), Text.c_str(), Text.size() + 1);
}

// Appends Argument to Node's arguments; the tree under Node owns it from
// then on, and it is freed if it cannot be appended.
inline void AddArgument(TDIRIDIExprToken& Node, TDIRIDIExprToken* Argument) {
  TDIRIDIExprTreePtr Held(Argument);
  Node.AddArgumentExpToken(Held.get());
  Held.release();
}

}  // namespace diridi
