// What a table file keeps to take one change back whole
// (TDIRIDIBufferedFile::BeginChange .. EndChange / UndoChange).
//
// A change records, for its file:
//   - every block changed (NoteBlockChange) or written during it (the
//     first time each),
//     numbered as the file held them when the change began; a block whose
//     buffer held changes not yet on disk keeps a before-image (a buffer
//     from the file's pool of images), a clean one none: its before-image
//     is what the disk holds, which the undo of the disk writes restores;
//     whether the block was waiting on the write list;
//     a block with such changes that the change touched in one entry
//     only keeps that entry's change instead (NoteEntryChange), and gets
//     its before-image made from it once the change touches the block
//     otherwise (a change of the same entry's key or count keeps that
//     entry's note);
//   - the header held in memory (a plain copy made by the kind of file);
//   - the number of blocks the file held;
//   - the file's length before the first write of the change (taken at that
//     write, so a change that writes nothing asks the OS for nothing);
//   - the bytes on disk that each write of the change replaced.
//
// Blocks appended during the change have no before-image: they go whole
// when it is undone. Finished changes are kept with their memory, so that
// the next change allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/block_table.h"
#include "engine/storage/table/buffer.h"
#include "engine/storage/table/buffered_file.h"

namespace diridi {

struct TDIRIDIBufferedFile::TChange {
  struct TBlock {
    Integer Number = 0;
    // The block as it was, with its changed mark; nullptr when it was
    // clean (the disk holds it).
    std::unique_ptr<TDIRIDIBuffer> Image;
    // It was waiting on the write list.
    bool Waiting = false;
    // In place of Image, for a block with changes not yet on disk that the
    // change touched in one entry only: that entry's change, taken back by
    // the buffer itself, and the changed mark the block had.
    TDIRIDIEntryChange Entry;
    // A second change of that same entry in the other of its two fields
    // (its key, its lower count), taken back before Entry; None if none.
    TDIRIDIEntryChange Also;
    bool Dirty = false;
  };
  struct TDiskBytes {
    LargeInt Position = 0;
    std::vector<Byte> Bytes;
  };

  // Empties the record for the next change; images go back to Spare.
  void Reset(std::vector<std::unique_ptr<TDIRIDIBuffer>>& Spare) {
    for (TBlock& Block : Blocks) {
      if (Block.Image) Spare.push_back(std::move(Block.Image));
    }
    // Noted holds the numbers of Blocks, or none.
    if (Blocks.size() > kScannedBlocks) {
      Noted.ClearNumbers(Blocks.size(), [this](std::size_t I) { return Blocks[I].Number; });
    }
    Blocks.clear();
    EntryNotes = 0;
    RemovedEntries.clear();
    // Empty but in checking builds; even an empty map's clear wipes its
    // buckets.
    if (!Watched.empty()) Watched.clear();
    WriteCount = 0;
    BlocksUsed = 0;
    DiskSize = 0;
    DiskSizeKnown = false;
  }

  // Whether block Number is among Blocks: a change of a few blocks (a
  // statement's, most often) looks along them, a larger one asks Noted.
  bool IsNoted(Integer Number) const {
    if (Blocks.size() > kScannedBlocks) return InTable(Number);
    for (const TBlock& Block : Blocks) {
      if (Block.Number == Number) return true;
    }
    return false;
  }
  [[gnu::noinline]] bool InTable(Integer Number) const { return Noted.Contains(Number); }
  // A new entry of Blocks for block Number, which IsNoted does not know
  // yet, made in place; the caller fills in the rest.
  TBlock& AddBlock(Integer Number) {
    if (Blocks.size() >= kScannedBlocks) NoteInTable(Number);
    TBlock& Block = Blocks.emplace_back();
    Block.Number = Number;
    return Block;
  }
  // The table's part of AddBlock, once Blocks holds kScannedBlocks: from
  // then on the table holds every number.
  [[gnu::noinline]] void NoteInTable(Integer Number) {
    if (Blocks.size() == kScannedBlocks) {
      for (const TBlock& Earlier : Blocks) Noted.Insert(Earlier.Number, nullptr);
    }
    Noted.Insert(Number, nullptr);
  }

  // Blocks looked for along the list before the table takes over. A row
  // changed in a table of a few indexes notes the leaf and the pages above
  // it in each: a dozen blocks or so, still a short look along the list.
  static constexpr std::size_t kScannedBlocks = 16;
  std::vector<TBlock> Blocks;
  // Blocks noted by an entry change alone (their Entry is set).
  std::size_t EntryNotes = 0;
  // The bytes those notes keep (entries taken out, keys replaced), one
  // after the other: such a note's Value is where its bytes start.
  std::vector<Byte> RemovedEntries;
  // Entry as the buffer takes it back, with the bytes it kept.
  TDIRIDIEntryChange TakenBack(const TDIRIDIEntryChange& Entry) const {
    TDIRIDIEntryChange Taken = Entry;
    if (Taken.Size > 0) Taken.Bytes = RemovedEntries.data() + Taken.Value;
    return Taken;
  }
  // Saved's entry notes taken back on Target, the latest first.
  void TakeBack(const TBlock& Saved, TDIRIDIBuffer& Target) const {
    if (Saved.Also.Kind != TDIRIDIEntryChange::None) Target.TakeBackEntryChange(TakenBack(Saved.Also));
    Target.TakeBackEntryChange(TakenBack(Saved.Entry));
  }
  // Keeps the bytes Entry is about to change: Entry as a note holds
  // where they start in RemovedEntries.
  TDIRIDIEntryChange Kept(const TDIRIDIEntryChange& Entry) {
    TDIRIDIEntryChange Note = Entry;
    if (Note.Size > 0) {
      Note.Value = static_cast<Integer>(RemovedEntries.size());
      Note.Bytes = nullptr;
      RemovedEntries.insert(RemovedEntries.end(), Entry.Bytes, Entry.Bytes + Entry.Size);
    }
    return Note;
  }
  // The numbers of Blocks once there are more than kScannedBlocks (the
  // values are unused); empty before.
  TBlockTable<TBlock> Noted;
  // Checking builds only: the blocks handed out and not noted, with a sum
  // of their contents then.
  std::unordered_map<Integer, std::uint64_t> Watched;
  // The first WriteCount entries of Writes are this change's.
  std::vector<TDiskBytes> Writes;
  std::size_t WriteCount = 0;
  std::unique_ptr<THeaderState> Header;
  Integer BlocksUsed = 0;
  LargeInt DiskSize = 0;
  bool DiskSizeKnown = false;
};

}  // namespace diridi
