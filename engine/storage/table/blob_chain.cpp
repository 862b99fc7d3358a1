#include "engine/storage/table/blob_chain.h"

#include <algorithm>
#include <unordered_set>

#include "engine/foundation/error_codes.h"

namespace diridi {

namespace {

// The one block a chain walk holds, given back when the walk moves on or
// ends (also by an error).
class THeldBlock {
 public:
  explicit THeldBlock(TDIRIDIBlobFile& File) : FFile(File) {}
  ~THeldBlock() { Release(); }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;

  TDIRIDIBlock* operator->() const { return FBlock; }
  TDIRIDIBlock*& Slot() { return FBlock; }
  void Release() {
    if (FBlock != nullptr) FFile.PutBlock(FBlock);
    FBlock = nullptr;
  }
  void Take(TDIRIDIBlock* Block) {
    Release();
    FBlock = Block;
  }

 private:
  TDIRIDIBlobFile& FFile;
  TDIRIDIBlock* FBlock = nullptr;
};

// The blocks of the file a chain walk has met, so that a link back into the
// chain (a loop) is caught instead of followed.
class TChainWalk {
 public:
  explicit TChainWalk(TDIRIDIBlobFile& File) : FFile(File) {}

  // Number must be a block of the file that the walk has not met yet.
  void Visit(Integer Number) {
    if (Number < 1 || Number > FFile.IOBlocksUsed() || !FMet.insert(Number).second) FFile.RaiseCorruptError();
  }

 private:
  TDIRIDIBlobFile& FFile;
  std::unordered_set<Integer> FMet;
};

// What a chain read sets aside before it has seen the blocks.
constexpr Integer kFirstReserve = 1 << 20;

Integer BlocksFor(LargeInt Bytes, Integer DataPart) {
  return static_cast<Integer>(std::min<LargeInt>((Bytes + DataPart - 1) / DataPart, 1 << 20));
}

}  // namespace

bool ReadBlobChain(TDIRIDIBlobFile& File, TDIRIDITableFileCursor* Cursor, Integer FirstBlock,
                   Integer Signature, std::vector<Byte>& Contents) {
  Contents.clear();
  if (FirstBlock == 0) return true;
  const Integer DataPart = File.BufferSize();
  TChainWalk Walk(File);
  Walk.Visit(FirstBlock);
  THeldBlock Block(File);
  if (!File.GetBlock(Cursor, FirstBlock, 1, Block.Slot())) return false;
  if (Block->Signature() != Signature) return false;

  const Integer Total = Block->TotalLength();
  if (Total < 0) File.RaiseCorruptError();
  // The file cannot hold more than its blocks' data parts: a longer stored
  // length is a chain that must end early. The contents grow with the
  // blocks actually read, so a damaged length never allocates more than
  // the chain holds.
  if (Total > LargeInt{File.IOBlocksUsed()} * DataPart) File.RaiseBlobError(DIRIDI_ENDOFBLOB);
  Contents.reserve(static_cast<std::size_t>(std::min(Total, kFirstReserve)));

  Integer Done = 0;
  for (;;) {
    const Integer Wanted = std::min(DataPart, Total - Done);
    Contents.resize(static_cast<std::size_t>(Done) + static_cast<std::size_t>(Wanted));
    const Integer Got = Block->GetBlockData(0, Wanted, Contents.data() + Done);
    Done += Got;
    if (Got < Wanted || Done == Total) break;
    const Integer Next = Block->NextNumber();
    Block.Release();
    Walk.Visit(Next);
    if (!File.GetBlock(Cursor, Next, BlocksFor(Total - Done, DataPart), Block.Slot())) {
      Contents.clear();
      return false;
    }
  }
  if (Done != Total) File.RaiseBlobError(DIRIDI_ENDOFBLOB);
  return true;
}

void WriteBlobChain(TDIRIDIBlobFile& File, Integer& FirstBlock, Integer Signature, const Byte* Contents,
                    Integer Size) {
  if (Size <= 0) {
    WriteEmptyBlobChain(File, FirstBlock, Signature);
    return;
  }
  const Integer DataPart = File.BufferSize();
  TChainWalk Walk(File);
  THeldBlock Block(File);
  if (FirstBlock != 0) {
    Walk.Visit(FirstBlock);
    File.GetBlock(nullptr, FirstBlock, BlocksFor(Size, DataPart), Block.Slot());
  } else {
    Block.Take(File.AllocateBlock());
    Walk.Visit(Block->Number());
    FirstBlock = Block->Number();
  }
  Block->SetSignature(Signature);
  Block->SetTotalLength(Size);

  Integer Done = 0;
  for (;;) {
    const Integer Piece = std::min(DataPart, Size - Done);
    const Integer Put = Block->PutBlockData(0, Piece, Contents + Done);
    Done += Put;
    if (Put < Piece || Done == Size) break;
    const Integer Next = Block->NextNumber();
    TDIRIDIBlock* Following = nullptr;
    if (Next != 0) {
      Walk.Visit(Next);
      File.GetBlock(nullptr, Next, BlocksFor(Size - Done, DataPart), Following);
    } else {
      Following = File.AllocateBlock();
      Block->SetNextNumber(Following->Number());
    }
    const Integer Current = Block->Number();
    Block.Take(Following);
    if (Next == 0) Walk.Visit(Block->Number());
    Block->SetPrevNumber(Current);
    Block->SetSignature(0);
    Block->SetTotalLength(0);
  }
  if (Done != Size) File.RaiseBlobError(DIRIDI_ENDOFBLOB);
}

void WriteEmptyBlobChain(TDIRIDIBlobFile& File, Integer FirstBlock, Integer Signature) {
  if (FirstBlock == 0) return;
  TChainWalk Walk(File);
  Walk.Visit(FirstBlock);
  THeldBlock Block(File);
  File.GetBlock(nullptr, FirstBlock, 1, Block.Slot());
  Block->SetTotalLength(0);
  Block->SetSignature(Signature);
}

}  // namespace diridi
