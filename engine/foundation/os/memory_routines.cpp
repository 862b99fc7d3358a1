/*
 * Resizes raw heap buffers, rounds sizes up and zeroes short byte runs. ResizeBuffer stores the
 * new pointer and size only after an allocation has succeeded, so a thrown std::bad_alloc leaves
 * the caller's buffer and size as they were.
 */
#include "engine/foundation/os/memory_routines.h"

#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"

namespace diridi {

void ResizeBuffer(Integer NewSize, void*& Buffer, Integer& CurrentSize, bool Shrink) {
  if (NewSize <= 0) {
    std::free(Buffer);
    Buffer = nullptr;
    CurrentSize = 0;
    return;
  }
  if (NewSize > CurrentSize) {
    // An empty buffer has no bytes to carry over, so calloc supplies zeroed memory directly.
    if (CurrentSize <= 0) {
      void* Fresh = std::calloc(static_cast<std::size_t>(NewSize), 1);
      if (Fresh == nullptr) throw std::bad_alloc();
      std::free(Buffer);
      Buffer = Fresh;
    } else {
      void* Grown = std::realloc(Buffer, static_cast<std::size_t>(NewSize));
      if (Grown == nullptr) throw std::bad_alloc();  // the old buffer is still valid
      // realloc leaves the added tail undefined: growing from 100 to 160 bytes clears the 60 bytes
      // from offset 100.
      std::memset(static_cast<Byte*>(Grown) + CurrentSize, 0, static_cast<std::size_t>(NewSize - CurrentSize));
      Buffer = Grown;
    }
    CurrentSize = NewSize;
    return;
  }
  if (NewSize < CurrentSize && Shrink) {
    void* Shrunk = std::realloc(Buffer, static_cast<std::size_t>(NewSize));
    if (Shrunk == nullptr) throw std::bad_alloc();
    Buffer = Shrunk;
    CurrentSize = NewSize;
  }
}

LargeInt RoundUpToMultiple(LargeInt Value, LargeInt Quantum) {
  if (Quantum < 1) return Value;
  const LargeInt Remainder = Value % Quantum;  // takes the sign of Value
  if (Remainder == 0) return Value;
  // Negative values move toward zero: -7 with Quantum 4 leaves -3 and gives -4.
  if (Remainder < 0) return Value - Remainder;
  LargeInt Result;
  if (__builtin_add_overflow(Value, Quantum - Remainder, &Result)) {
    throw EDIRIDIError("Cannot round " + std::to_string(Value) + " up to a multiple of " +
                       std::to_string(Quantum));
  }
  return Result;
}

void ClearBuffer(void* Buffer, Byte Count) {
  if (Count > 0) std::memset(Buffer, 0, Count);
}

}  // namespace diridi
