// Feeds arbitrary bytes to the table stream reader as LoadFromStream drives
// it: header, then records (with their header in modes 1 and 2) until the
// data ends or a fault is found. The first input byte picks the mode; the
// engine's signature digest is put in front of the rest so that inputs
// reach past the signature. The data sits in a buffer of exactly its size,
// so a read past it trips the sanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/transfer/table_stream.h"
#include "engine/storage/engine/engine_manager.h"

using namespace diridi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const bool Headers = (Data[0] & 1) != 0;
  TMD5Digest Digest{};
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Digest);
  std::vector<Byte> Stream(Digest.begin(), Digest.end());
  Stream.insert(Stream.end(), Data + 1, Data + Size);
  auto* Exact = new Byte[Stream.size()];
  std::copy(Stream.begin(), Stream.end(), Exact);
  TDIRIDIStreamReader Reader(Exact, Stream.size());
  TDIRIDIStreamHeader Header;
  if (Reader.ReadHeader(Digest, Digest, Header) == TDIRIDIStreamFault::None) {
    while (!Reader.AtEnd()) {
      const std::size_t Before = Reader.Position();
      TDIRIDIStreamRecordHeader Record;
      if (Headers && Reader.ReadRecordHeader(Record) != TDIRIDIStreamFault::None) break;
      bool Fault = false;
      for (const TDIRIDIStreamField& Field : Header.Fields) {
        TDIRIDIStreamReader::TValue Value;
        if (Reader.ReadValue(Field, Value) != TDIRIDIStreamFault::None) {
          Fault = true;
          break;
        }
        if (Value.Present && Value.Size > 0) {
          // Touch the first and last byte handed out.
          volatile Byte Sink = Value.Bytes[0];
          Sink = Value.Bytes[Value.Size - 1];
          (void)Sink;
        }
      }
      if (Fault || Reader.Position() == Before) break;
    }
  }
  delete[] Exact;
  return 0;
}
