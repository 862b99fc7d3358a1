// The field definitions and records of an older table in the current
// form: the conversions of the upgrade that depend on the older file
// version alone (older_table_layout.h gives the layouts).
//
// Field definitions keep number, name, description, type, subtype, length,
// decimals, required, character case (none before version 4) and the three
// value texts; a BLOB subtype other than memo and graphic becomes 0; a field
// named RecordID or RecordHash (any case) is renamed "_" + its name. Before
// version 5 the value texts were written in the table locale's own forms:
// they are rewritten into the engine's value texts (value_text.h), which
// needs the table locale's format settings to be the calling thread's
// (TDIRIDIOlderLocaleScope). Offsets run from 25, each field taking
// DataSize + 1 bytes.
//
// Records start with the older 9-byte header; every field comes from its
// older offset: an auto-increment value gets its presence byte, a BLOB's
// byte offset becomes a block number (before version 5) and, before version
// 4, it gets the signature (slot - 1) x BLOB fields + its ordinal among
// the BLOB fields, a BCD value held as a scaled 8-byte integer (before
// version 5) becomes the 34-byte BCD record. A field whose older place lies
// outside the older record is a corrupt header (8961).
#pragma once

#include <functional>
#include <vector>

#include "engine/cursor/upgrade/older_table_layout.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

class TDIRIDIUpgradedFields {
 public:
  // Log receives the reserved-name notices.
  TDIRIDIUpgradedFields(const std::vector<TOlderFieldDefinition>& Older, Byte Version, Integer OlderBlockSize,
                        Integer OlderRecordLength, const std::function<void(const AnsiString&)>& Log,
                        const std::function<void()>& RaiseCorrupt);

  const std::vector<TDIRIDIFieldDefinition>& Fields() const { return FFields; }
  // The current record length (a multiple of 8).
  Integer RecordLength() const { return FRecordLength; }
  Integer BlobFieldCount() const { return FBlobFieldCount; }

  // Record slot Slot (from 1) from its older image (OlderRecordLength
  // bytes) into Into (RecordLength bytes, zeroed here).
  void UpgradeRecord(const Byte* Older, Integer Slot, Byte* Into) const;

 private:
  std::vector<TOlderFieldDefinition> FOlder;
  std::vector<TDIRIDIFieldDefinition> FFields;
  Byte FVersion;
  Integer FOlderBlockSize;
  Integer FRecordLength = 0;
  Integer FBlobFieldCount = 0;
};

// A value text of the older forms in the engine's form, for a field of
// DataType; texts the older forms cannot have written stay as they are.
AnsiString UpgradeValueText(Byte DataType, const AnsiString& Text);

// While it lives, the calling thread's format settings are the defaults of
// LocaleID, under the engine's locale-settings lock.
class TDIRIDIOlderLocaleScope {
 public:
  explicit TDIRIDIOlderLocaleScope(Integer LocaleID);
  ~TDIRIDIOlderLocaleScope();
  TDIRIDIOlderLocaleScope(const TDIRIDIOlderLocaleScope&) = delete;
  TDIRIDIOlderLocaleScope& operator=(const TDIRIDIOlderLocaleScope&) = delete;

 private:
  TDIRIDIFormatSettings FSaved;
};

}  // namespace diridi
