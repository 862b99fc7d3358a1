/*
 * Appends a table's properties, text parameters and structure to an outgoing message the caller
 * has begun; nothing here sends it or reads a reply. The values carry no tags, so the order of the
 * Pack calls is the format, and a reader must take them in the same order.
 */
#include "engine/cursor/remote/definition_packing.h"

#include "engine/cursor/remote/cursor_request.h"

namespace diridi {

AnsiString CharSetText(const TDIRIDICharSet& Set) {
  AnsiString Text;
  // Walking the codes upward makes the text depend on the members alone: a set of 'b', '-' and 'a'
  // gives "-ab".
  for (std::size_t Code = 0; Code < Set.size(); ++Code) {
    if (Set.test(Code)) Text.push_back(static_cast<char>(Code));
  }
  return Text;
}

void PackTextIndexParams(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>* StopWords,
                         const TDIRIDICharSet& SpaceChars, const TDIRIDICharSet& IncludeChars) {
  // A null list sends -1 and an empty one 0, so the two stay distinct.
  if (StopWords == nullptr) {
    Message.PackInteger(-1);
  } else {
    Message.PackInteger(static_cast<Integer>(StopWords->size()));
    for (const AnsiString& Word : *StopWords) Message.PackString(Word);
  }
  Message.PackString(CharSetText(SpaceChars));
  Message.PackString(CharSetText(IncludeChars));
}

void PackTableProperties(TDIRIDIOutgoingMessage& Message, const TDIRIDITableDefinition& Definition) {
  Message.PackInteger(Definition.LocaleID);
  Message.PackWord(Definition.UserMajorVersion);
  Message.PackWord(Definition.UserMinorVersion);
  Message.PackBoolean(Definition.Encrypted);
  Message.PackString(Definition.Password);
  Message.PackString(Definition.Description);
  Message.PackInteger(Definition.IndexPageSize);
  Message.PackInteger(Definition.BlobBlockSize);
  Message.PackInteger(Definition.LastAutoIncID);
}

void PackTableStructure(TDIRIDIOutgoingMessage& Message, const TDIRIDITableDefinition& Definition) {
  const std::vector<TDIRIDIFieldDefinition>& Fields = Definition.Fields;
  const Byte IndexCount = Definition.IndexCount;
  const std::array<TDIRIDIIndexDefinition, IndexSlotCount>& Indexes = Definition.Indexes;
  Message.PackWord(static_cast<Word>(Fields.size()));
  PackFieldDefinitions(Message, Fields);
  Message.PackByte(IndexCount);
  std::array<Byte, IndexDefinitionSize> IndexSlot{};
  const auto PackIndex = [&](const TDIRIDIIndexDefinition& Definition) {
    // The slot is reused for each index; clearing it keeps bytes of the previous definition out of
    // this one.
    IndexSlot.fill(0);
    WriteIndexDefinition(Definition, IndexSlot.data());
    Message.Pack(IndexSlot.data(), IndexDefinitionSize);
  };
  // IndexCount leaves out slot 0: a count of 2 sends slots 0, 1 and 2, and 0 still sends slot 0.
  for (Integer Slot = 0; Slot <= IndexCount; ++Slot) PackIndex(Indexes[static_cast<std::size_t>(Slot)]);
  PackIndex(Indexes[TextIndexPos]);
}

}  // namespace diridi
