// Whole-file copies between engine files, plain or compressed, with
// progress reports: the backup and restore of table files and the copies
// kept by repair and alter operations.
//
// A plain copy is the source's bytes unchanged. A compressed copy is a
// stream (all integers little-endian):
//
//   Offset  Size  Content
//   0       16    MD5 digest of the 11 characters "DIRIDI_COMP": the marker
//   16      1     the compression level used (1..9)
//   17      4     length L of the first piece, 1 .. CompressedPieceBound
//   21      L     the piece: a zlib stream of up to 65,536 source bytes
//   ...           further pieces, each a 4-byte length and its bytes, until
//                 the source is exhausted (an empty source: 17 bytes)
//
// A reader tells the two apart by the first 16 bytes. Every piece length it
// reads is checked before anything is allocated or read for it; a length
// out of bounds, a piece that inflates to more than a piece can hold, and a
// stream that ends inside a piece (or, for a stream of known length, before
// the whole file) are corrupt streams (15002).
//
// Results are 0 or a negative engine code: registry failures (-11010,
// -11013, OS codes), -9217 when the source cannot be read, -9218 when the
// target cannot be written (disk full), -15001 for an invalid level or a
// compressor result that no reader would accept, -15002 for a corrupt
// stream. The compression hooks raise 15001 and 15002 themselves. Sections
// and buffers are released whatever leaves the copy.
//
// Concurrency: a copy holds the file sections of both files while bytes
// move, so no other thread reads or writes either file meanwhile; sections
// are entered source first, target second, except for the copies from a
// stream (CopyFromFile, CopyFromHandle), which enter the target first. Files
// are created, opened and closed through the registry before a section is
// entered and after it is left, never inside one.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_files.h"
#include "engine/storage/files/file_registry.h"

namespace diridi {

class TDIRIDIEngineHooks;

// Progress of a copy: FileName is the source's name (copies to) or the
// target's (copies from); PercentDone 0 first, 100 last.
using pDIRIDICopyFileCallback = void (*)(void* ClientData, const AnsiString& FileName,
                                         Word PercentDone);

// Source bytes per piece of a copy.
inline constexpr Integer CopyPieceSize = 65536;
// The longest compressed piece: zlib's bound for 65,536 source bytes
// (compressBound(65536)).
inline constexpr Integer CompressedPieceBound = 65536 + (65536 >> 12) + (65536 >> 14) + (65536 >> 25) + 13;
// Marker, then the level byte.
inline constexpr Integer CompressedCopyHeaderSize = 17;

// MD5 of "DIRIDI_COMP".
const std::array<Byte, 16>& CompressedCopyMarker();

struct TDIRIDICopyProgress {
  void* ClientData = nullptr;
  pDIRIDICopyFileCallback Callback = nullptr;
  Word ProgressPercent = 0;  // report again once the percentage rose by this much
};

// Copies the whole source (from its start) into a new file ToName of
// ToRegistry's kind (created, not temporary, not hidden), compressed when
// Compression is 1..9. The target stays registered as the registry keeps
// closed files of its kind, and stays on disk when the copy fails half-way.
Integer CopyToFile(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                   TDIRIDIFileRegistry& ToRegistry, const AnsiString& ToName, Byte Compression,
                   const TDIRIDICopyProgress& Progress);

// The same into an open file at its current position, so that several files
// can follow each other in one stream.
Integer CopyToHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                     TDIRIDIFile* ToFile, Integer ToHandle, Byte Compression,
                     const TDIRIDICopyProgress& Progress);

// Replaces the contents of the open target with the file FromName of
// FromRegistry's kind (opened exclusively), expanding a compressed copy.
// The target ends where the copied bytes end.
Integer CopyFromFile(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* ToFile, Integer ToHandle,
                     TDIRIDIFileRegistry& FromRegistry, const AnsiString& FromName,
                     const TDIRIDICopyProgress& Progress);

// Replaces the contents of the open target with TotalBytes (uncompressed)
// bytes read from the source stream at its current position, plain or
// compressed. The source is left just after the copied file.
Integer CopyFromHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* ToFile, Integer ToHandle,
                       TDIRIDIFile* FromFile, Integer FromHandle, LargeInt TotalBytes,
                       const TDIRIDICopyProgress& Progress);

// Reads past a file of TotalBytes (uncompressed) bytes in the source stream
// as CopyFromHandle would, writing nothing.
Integer SkipFromHandle(TDIRIDIEngineHooks& Hooks, TDIRIDIFile* FromFile, Integer FromHandle,
                       LargeInt TotalBytes);

}  // namespace diridi
