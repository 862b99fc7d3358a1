// VerifyBlobChain: one record's blob chain walked during a repair run. Each
// block the run meets is claimed in the cursor's block bitmap, so a chain
// that loops, or runs into another record's chain, is cut where it does.
// The blocks are written only when repairing.
#include <algorithm>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/repair/repair_texts.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/blob_block.h"

namespace diridi {
namespace {

// A block held from the blob file's cache and given back on every path.
class THeldBlock {
 public:
  THeldBlock(TDIRIDITableManager& Table, Integer Number, Integer BlocksWanted) : FTable(&Table) {
    Table.BlobFile().GetBlock(nullptr, Number, std::max<Integer>(1, BlocksWanted), FBlock);
    if (FBlock == nullptr) Table.BlobFile().RaiseBlobError(DIRIDI_MEMOCORRUPT);
  }
  ~THeldBlock() { Release(); }
  THeldBlock(THeldBlock&& Other) noexcept
      : FTable(Other.FTable), FBlock(std::exchange(Other.FBlock, nullptr)) {}
  THeldBlock& operator=(THeldBlock&& Other) noexcept {
    if (this != &Other) {
      Release();
      FTable = Other.FTable;
      FBlock = std::exchange(Other.FBlock, nullptr);
    }
    return *this;
  }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;

  TDIRIDIBlock* operator->() const { return FBlock; }

 private:
  void Release() noexcept {
    if (FBlock != nullptr) FTable->PutBlock(std::exchange(FBlock, nullptr));
  }
  TDIRIDITableManager* FTable;
  TDIRIDIBlock* FBlock = nullptr;
};

}  // namespace

bool TDIRIDICursor::VerifyBlobChain(bool VerifyOnly, Integer& FirstBlock, bool FixBlobSignatures,
                                    Integer RecordID, Integer PhysicalRecord, Integer Signature) {
  if (FirstBlock == 0) return true;
  if (FTableManager == nullptr) RaiseCursorError(DIRIDI_TABLEOPEN);
  const TDIRIDIRepairTexts Texts(VerifyOnly);
  const bool Repairing = !VerifyOnly;
  const auto Finding = [&](TBlobChainFinding Kind) { DoLog(Texts.BlobChain(Kind, PhysicalRecord, RecordID)); };
  TDIRIDITableManager& Table = *FTableManager;
  const Integer Used = Table.PhysicalBlocksUsed();
  if (FirstBlock < 0 || FirstBlock > Used) {
    Finding(TBlobChainFinding::InvalidOffset);
    if (Repairing) FirstBlock = 0;
    return false;
  }
  const Integer Capacity = BlobBlockBufferSize();
  const Integer Start = FirstBlock;
  THeldBlock Current(Table, Start, 1);
  if (Current->Signature() != Signature) {
    // Only a repair may take the record's word for the signature.
    if (Repairing && FixBlobSignatures) {
      Current->SetSignature(Signature);
    } else {
      Finding(TBlobChainFinding::InvalidOffset);
      if (Repairing) FirstBlock = 0;
      return false;
    }
  }
  const Integer Total = Current->TotalLength();
  LargeInt Done = 0;
  bool Valid = true;
  // Whether block Prev links on to block Number: then Number is the middle
  // of Prev's chain.
  const auto LinkedFrom = [&](Integer Prev, Integer Number) {
    if (Prev <= 0 || Prev > Used || Prev == Number) return false;
    THeldBlock Before(Table, Prev, 1);
    return Before->NextNumber() == Number;
  };
  if (Current->PrevNumber() != 0) {
    // The record names the middle of another chain (a change half written):
    // its reference goes. A stray back link of a head is only mended.
    Finding(TBlobChainFinding::InvalidOffset);
    if (LinkedFrom(Current->PrevNumber(), Start)) {
      if (Repairing) FirstBlock = 0;
      return false;
    }
    Valid = false;
  }
  if (Repairing) Current->SetPrevNumber(0);
  if (FBlockOffsetBitmap->BitSet(Start)) {
    Finding(TBlobChainFinding::InvalidOffset);
    if (Repairing) FirstBlock = 0;
    return false;
  }
  FBlockOffsetBitmap->SetBit(Start);
  if (Total > 0) {
    Integer Number = Start;
    for (;;) {
      if (Done < Total) {
        const auto Expected = static_cast<Word>(std::min<LargeInt>(Capacity, Total - Done));
        if (Current->Length() != Expected) {
          Finding(TBlobChainFinding::BlockSize);
          if (Repairing) Current->SetLength(Expected);
          Valid = false;
        }
      }
      const Integer Next = Current->NextNumber();
      if (Next == 0) break;
      if (Next < 0 || Next > Used) {
        Finding(TBlobChainFinding::IntraBlockPointer);
        if (Repairing) Current->SetNextNumber(0);
        Valid = false;
        break;
      }
      if (FBlockOffsetBitmap->BitSet(Next)) {
        Finding(TBlobChainFinding::RecursivePointer);
        if (Repairing) Current->SetNextNumber(0);
        Valid = false;
        break;
      }
      const LargeInt Left = Total - Done - Current->Length();
      const auto Wanted = static_cast<Integer>(std::clamp<LargeInt>(Left / std::max(1, Capacity) + 1, 1, 64));
      THeldBlock NextBlock(Table, Next, Wanted);
      if (NextBlock->UseCount() > 1) {
        Finding(TBlobChainFinding::RecursivePointer);
        if (Repairing) Current->SetNextNumber(0);
        Valid = false;
        break;
      }
      // The next block must be this chain's: linked back to the block
      // before it, and not the head of another blob. A chain that runs on
      // into another record's blocks (a change half written) is cut there
      // rather than passed as whole with another record's bytes. A block
      // linked back to this one is this chain's, whatever else it says.
      const bool LinkedBack = NextBlock->PrevNumber() == Number;
      const bool OtherHead = NextBlock->Signature() != 0 && NextBlock->Signature() != Signature;
      if (!LinkedBack && (OtherHead || LinkedFrom(NextBlock->PrevNumber(), Next))) {
        Finding(TBlobChainFinding::IntraBlockPointer);
        if (Repairing) Current->SetNextNumber(0);
        Valid = false;
        break;
      }
      if (!LinkedBack || OtherHead) {
        // Only the back link, or the signature of another blob on a block
        // in the middle of this one, is wrong: mended when repairing.
        Finding(TBlobChainFinding::IntraBlockPointer);
        if (Repairing && OtherHead) NextBlock->SetSignature(0);
        Valid = false;
      }
      FBlockOffsetBitmap->SetBit(Next);
      if (Done < Total) Done += Current->Length();
      if (Repairing) NextBlock->SetPrevNumber(Number);
      Number = Next;
      Current = std::move(NextBlock);
    }
  }
  if (Done < Total) Done += Current->Length();
  if (Done != Total) {
    Finding(TBlobChainFinding::SizeMismatch);
    if (Repairing) {
      THeldBlock First(Table, Start, 1);
      First->SetTotalLength(static_cast<Integer>(Done));
    }
    Valid = false;
  }
  return Valid;
}

}  // namespace diridi
