// The packed expression: the byte form in which an expression tree crosses
// the wire (client filters to the server, expressions of computed fields
// back to the client).
//
// One record per token, written depth-first: a token's record, then its
// whole packed left subtree, then the right subtree, then each argument
// subtree in argument order. The root record starts at offset 0. A record
// is 19 items, each a 4-byte little-endian signed length followed by
// exactly that many bytes:
//
//    #  item                 length       content
//    1  TokenLiteral         text length  the literal's bytes, no terminator
//    2  TokenType            1            token kind
//    3  TokenOperator        1            operator number
//    4  OptimizeLevel        1            0, 1, 2
//    5  FieldName            text length  the name's bytes, no terminator
//    6  FieldNumber          2            uint16
//    7  DataSize             4            int32
//    8  Value                DataSize     first DataSize bytes of the value
//                                         buffer (strings keep their zero)
//    9  IsNull               1            0 or 1
//   10  PartialLength        4            int32
//   11  CaseInsensitive      1            0 or 1
//   12  Descending           1            0 or 1
//   13  DataType             1            data type code
//   14  SubType              1            subtype code
//   15  DataDecimals         1            byte
//   16  LeftPackOffset       4            offset of the left subtree, 0 = none
//   17  RightPackOffset      4            offset of the right subtree, 0 = none
//   18  argument count       4            entries of the argument list
//   19  ArgumentsPackOffset  4            offset of the first argument, 0 = none
//
// A record is therefore 111 bytes plus the literal, the field name and the
// value. Offsets are absolute; the reader takes them only as marks of
// presence and reads the subtrees in order. Nothing else of a token travels
// (no alias, position, optimiser counts or references).
//
// Peers of engine version 4.05 or older number the token kinds otherwise
// (old = new: 4 = 5, 5 = 6, 6 = 7, 10 = 8, 12 = 4; 0 to 3 alike).
//
// Packed bytes come from the network: the unpacker checks every length,
// count and kind against the bytes it was given, and the shape of every
// node, before anything is used, and raises 11308 (DIRIDI_REMOTEINVREQUEST)
// for anything malformed.
//
// Threads: pure functions over the caller's tree and buffers.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

inline constexpr Integer kPackedItemCount = 19;
// The fixed part of a record: 19 lengths and the fixed-width items.
inline constexpr Integer kPackedRecordFixedSize = 19 * 4 + 35;
static_assert(kPackedRecordFixedSize == 111);

// The highest engine version (a Currency, 4.05) that uses the old kinds.
inline constexpr LargeInt kLastOldTokenNumberingVersion = 40500;
constexpr bool UsesOldTokenNumbering(Currency PeerVersion) {
  return PeerVersion.Scaled <= kLastOldTokenNumberingVersion;
}

// ---- One record ----
// The size of the token's own record.
Integer GetTotalPackSize(const TDIRIDIExprToken& Token);
// Writes the token's record at DestBufferPos, growing DestBuffer as needed
// (new bytes zero), and returns the position after it. The offsets written
// are the token's pack offsets and its argument count.
Integer CopyToBuffer(const TDIRIDIExprToken& Token, std::vector<Byte>& DestBuffer,
                     Integer DestBufferPos);
// Reads one record of SourceBuffer (SourceBufferSize bytes in all) at
// SourceBufferPos into Token: sizes the value buffer from the DataSize
// item before reading the value, sets the argument list to the stored
// count of nil entries (bounded by what the remaining bytes can hold) and
// returns the position after the record. The kind and operator bytes are
// stored as they are; UnpackExpression checks them. Raises 11308 when an
// item's length is not its width, a value's length is not its DataSize, or
// the record runs past the end of the bytes.
Integer CopyFromBuffer(TDIRIDIExprToken& Token, const Byte* SourceBuffer,
                       Integer SourceBufferSize, Integer SourceBufferPos);

// ---- Whole trees ----
// Packs the tree into Buffer (replaced) and returns the total size, 0 for a
// nil tree. Records the pack offsets in the tree's nodes. Every argument
// entry must be present (EDIRIDIError otherwise).
Integer PackExpression(TDIRIDIExprToken* Root, std::vector<Byte>& Buffer);
// Packs for a peer: with OldTokenNumbering a copy of the tree is renumbered
// and packed, so that the caller's tree keeps its kinds.
Integer PackExpressionForPeer(TDIRIDIExprToken* Root, std::vector<Byte>& Buffer,
                              bool OldTokenNumbering);

// Builds a new tree (the caller owns it) from the BufferSize bytes at
// Buffer and returns the bytes used, which must be all of them. A nil or
// empty buffer gives a nil tree and 0. With FromOldPeer the kinds are read
// in the old numbering and converted. Raises 11308 for malformed bytes, a
// tree deeper than kMaxExprDepth, an unknown kind or operator, or a node
// that lacks the operands or arguments its kind and operator need; nothing
// is left allocated then.
Integer UnpackExpression(const Byte* Buffer, Integer BufferSize, TDIRIDIExprToken*& Root,
                         bool FromOldPeer = false);

// The renumbering itself, in place over the whole tree, children before
// their parent. Kinds without a counterpart stay as they are.
void DowngradeExpressionTokenTypes(TDIRIDIExprToken* Root);
void UpgradeExpressionTokenTypes(TDIRIDIExprToken* Root);

}  // namespace diridi
