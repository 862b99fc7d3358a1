// Reading and writing the stored bytes of one blob as a chain of blocks of
// a blob file (layout in blob_header.h).
//
// A chain starts at the block named in the record's BLOB field; its first
// block carries the blob's signature and the stored length (TotalLength),
// and every block holds up to the data part (BlobBlockSize - 18) of the
// bytes. Both directions trust nothing the file says: every link must name
// a block of the file and no block may come twice (8963), a stored length
// must be one the file can hold, and a chain that ends before the stored
// length is 8711. Blocks are taken from and given back to the file's cache
// one at a time, so a long chain needs no more cache than a short one.
//
// Compression is not done here: these bytes are what the file stores (the
// blob buffer compresses and decompresses, blob_buffer.h).
//
// Threads: under the blob file's table manager, as the file itself.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/blob_file.h"

namespace diridi {

// Contents := the TotalLength bytes stored in the chain at FirstBlock (none
// for 0). False, with Contents empty, when the chain is no longer the one
// the reader expects: its first block carries another signature than
// Signature, or Cursor reported that another process changed the table;
// the caller re-synchronises and asks again. A miss reads ahead as far as
// the chain still needs and Cursor allows.
bool ReadBlobChain(TDIRIDIBlobFile& File, TDIRIDITableFileCursor* Cursor, Integer FirstBlock,
                   Integer Signature, std::vector<Byte>& Contents);

// Stores Size bytes (Size > 0) in the chain at FirstBlock, rewriting its
// blocks in place and adding blocks when it is too short; without a chain
// (FirstBlock 0) a new one is made and FirstBlock set to its first block.
// The first block gets Signature and TotalLength Size, the others 0. Blocks
// past the new end stay linked, holding nothing, for a later rewrite. The
// blocks are left dirty in the cache for the table manager to flush.
void WriteBlobChain(TDIRIDIBlobFile& File, Integer& FirstBlock, Integer Signature, const Byte* Contents,
                    Integer Size);

// An empty blob: the chain at FirstBlock (when there is one) stays, its first
// block gets TotalLength 0 and Signature.
void WriteEmptyBlobChain(TDIRIDIBlobFile& File, Integer FirstBlock, Integer Signature);

}  // namespace diridi
