// Small memory routines: freeing into a cleared variable, resizing raw
// buffers with zero-filled growth, rounding capacities up, clearing bytes.
//
// Raw buffers handled here live on the C heap (malloc family): a buffer that
// ResizeBuffer made is freed with FreeAndNilMem or by ResizeBuffer itself,
// never with delete. Running out of memory raises std::bad_alloc. The
// routines keep no state; any thread may call them on its own variables.
#pragma once

#include <cstdlib>
#include <new>

#include "engine/foundation/base_types.h"

namespace diridi {

// Frees the object in the variable and clears the variable; nothing happens
// when it is already nullptr.
template <typename T>
void FreeAndNilObject(T*& Obj) {
  T* Old = Obj;
  Obj = nullptr;
  delete Old;
}

// The same for a raw heap block.
template <typename T>
void FreeAndNilMem(T*& P) {
  T* Old = P;
  P = nullptr;
  std::free(Old);
}

// Sizes a raw buffer of CurrentSize bytes to NewSize bytes:
//   NewSize > CurrentSize: allocated zero-filled (CurrentSize 0) or
//     reallocated with the added bytes zero-filled;
//   NewSize < CurrentSize: reallocated only when Shrink;
//   NewSize <= 0: freed (when CurrentSize > 0), CurrentSize 0, Buffer nullptr.
// CurrentSize follows every change of the buffer.
void ResizeBuffer(Integer NewSize, void*& Buffer, Integer& CurrentSize, bool Shrink);

template <typename T>
void ResizeBuffer(Integer NewSize, T*& Buffer, Integer& CurrentSize, bool Shrink) {
  void* Raw = Buffer;
  ResizeBuffer(NewSize, Raw, CurrentSize, Shrink);
  Buffer = static_cast<T*>(Raw);
}

// Value when it is a multiple of Quantum, else the next multiple above it.
// A Quantum below 1 leaves Value as it is; raises EDIRIDIError when the
// result does not fit.
LargeInt RoundUpToMultiple(LargeInt Value, LargeInt Quantum);

// Zero-fills Count bytes (a one-byte count: 0..255).
void ClearBuffer(void* Buffer, Byte Count);

}  // namespace diridi
