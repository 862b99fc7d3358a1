// What the fuzz targets of the table files share: putting the input into
// the in-memory database as a file, patching a sound file with the input,
// and running a step whose refusal of damaged input is an answer rather
// than a finding. The owner and cursor stand-ins and the field definitions
// come from the table tests' fakes (table_fakes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/tests/table_fakes.h"

namespace diridi::fuzzing {

// Makes the file Name of the in-memory database hold exactly Size bytes
// from Data.
inline void StoreMemoryFile(const AnsiString& Name, const Byte* Data, std::size_t Size) {
  TDIRIDIEngineFile File;
  File.SetInMemory(true);
  File.SetFileName(Name);
  File.CreateFile();
  if (Size > 0) File.Write(Data, static_cast<Integer>(Size));
  File.CloseFile();
}

inline void StoreMemoryFile(const AnsiString& Name, const std::vector<Byte>& Bytes) {
  StoreMemoryFile(Name, Bytes.data(), Bytes.size());
}

// Sound bytes changed by 3-byte patches: a little-endian word that is
// scaled to the length of Bytes as the offset, then the new value. Reaches
// far deeper into a file's structures than random bytes do.
inline std::vector<Byte> Patched(std::vector<Byte> Bytes, const uint8_t* Data, std::size_t Size) {
  if (Bytes.empty()) return Bytes;
  for (std::size_t I = 0; I + 3 <= Size; I += 3) {
    const std::size_t Word = static_cast<std::size_t>(Data[I]) | (static_cast<std::size_t>(Data[I + 1]) << 8);
    Bytes[Word * Bytes.size() / 65536] = Data[I + 2];
  }
  return Bytes;
}

// A one-field index on field FieldNum.
inline TDIRIDIIndexDefinition IndexOn(const char* Name, Word FieldNum, Word KeySize, bool Unique, Byte Compression) {
  TDIRIDIIndexDefinition D;
  D.IndexName = Name;
  D.KeySize = KeySize;
  D.KeyUnique = Unique;
  D.KeyCompressionType = Compression;
  D.KeyFieldCount = 1;
  D.KeyFields[0] = FieldNum;
  return D;
}

// Runs Step; an exception of type TRefusal is the engine refusing damaged
// input. Anything else escapes and is a finding.
template <typename TRefusal = EDIRIDIEngineError, typename TStep>
void Try(TStep Step) {
  try {
    Step();
  } catch (const TRefusal&) {
  }
}

}  // namespace diridi::fuzzing
