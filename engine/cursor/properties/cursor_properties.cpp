// Table properties: from the table manager while the cursor is open, from
// the data header of the table's file while it is closed (the properties
// the header has; the others read 0 when closed).
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/properties/closed_data_header.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_file_moves.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/locks/table_lock_manager.h"

namespace diridi {
namespace {

// The session's passwords as the header reader sees them.
class TSessionHeaderPasswords : public TDIRIDIHeaderPasswords {
 public:
  explicit TSessionHeaderPasswords(TDIRIDISessionManager& Session) : FSession(Session) {}
  bool FindPasswordByDigest(const TMD5Digest& Digest, AnsiString& Password) override {
    TDIRIDIPassword* Found = FSession.FindPasswordByDigest(Digest);
    if (Found == nullptr) return false;
    Password = Found->Password();
    return true;
  }
  bool HoldsPassword(const AnsiString& Password) override { return FSession.CheckForPassword(Password); }
  bool AskForPassword() override { return FSession.AskForPassword(); }

 private:
  TDIRIDISessionManager& FSession;
};

constexpr const char* kVersionTexts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};

}  // namespace

// ---- Data header ----

void TDIRIDICursor::ReadClosedHeader(TDIRIDIDataHeader& Header, AnsiString& Password) {
  if (IsRemote()) {
    RemoteReadClosedHeader(Header, Password);
    return;
  }
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString& Extension = FTemporary ? Engine.DataTempExtension() : Engine.DataExtension();
  // Moves of the table's files a dead process left are made first.
  if (!FTemporary && !FDatabaseManager->InMemory()) FinishTableFileMoves(FDatabaseManager->Directory(), FTableName);
  TSessionHeaderPasswords Passwords(*SessionManager());
  ReadClosedDataHeader(FDatabaseManager->Directory() + FTableName + Extension,
                       FDatabaseManager->InMemory(), ErrorNames(), Passwords, Header, Password);
}

void TDIRIDICursor::GetDataHeader(TDIRIDIDataHeader& Header, AnsiString& Password) {
  Password.clear();
  if (FTableManager == nullptr) {
    ReadClosedHeader(Header, Password);
    return;
  }
  Header = FTableManager->DataFile().Header();
  if (Header.Encrypted) {
    if (TDIRIDIPassword* Found = SessionManager()->FindPasswordByDigest(Header.Digest)) {
      Password = Found->Password();
    }
  }
}

void TDIRIDICursor::GetIndexHeader(TDIRIDIIndexHeader& Header) const {
  if (FTableManager != nullptr) Header = FTableManager->IndexFile().Header();
}

void TDIRIDICursor::GetBlobHeader(TDIRIDIBlobHeader& Header) const {
  if (FTableManager != nullptr && FTableManager->HasBlobFields()) Header = FTableManager->BlobFile().Header();
}

// ---- Counters (open only) ----

Integer TDIRIDICursor::LastRecordID() const {
  return FTableManager != nullptr ? FTableManager->GetLastRecordID() : 0;
}

void TDIRIDICursor::SetLastRecordID(Integer Value) {
  if (FTableManager == nullptr) return;
  if (FExclusive || IsRemote()) {
    FTableManager->SetLastRecordID(Value);
    return;
  }
  // As the last auto-increment value: written and flushed under the write
  // lock, or the header read again at the next lock would drop it.
  CheckNotReadOnly();
  BeginTableWrite();
  try {
    FTableManager->SetLastRecordID(Value);
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    EndTableWrite();
    throw;
  }
  EndTableWrite();
}

Integer TDIRIDICursor::NextRecordID() {
  return FTableManager != nullptr ? FTableManager->GetNextRecordID() : 0;
}

Integer TDIRIDICursor::LastBlobSignature() const {
  return FTableManager != nullptr ? FTableManager->GetLastBlobSignature() : 0;
}

void TDIRIDICursor::SetLastBlobSignature(Integer Value) {
  if (FTableManager == nullptr) return;
  if (FExclusive || IsRemote()) {
    FTableManager->SetLastBlobSignature(Value);
    return;
  }
  // As the last auto-increment value: written and flushed under the write
  // lock, or the header read again at the next lock would drop it.
  CheckNotReadOnly();
  BeginTableWrite();
  try {
    FTableManager->SetLastBlobSignature(Value);
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    EndTableWrite();
    throw;
  }
  EndTableWrite();
}

Integer TDIRIDICursor::NextBlobSignature() {
  return FTableManager != nullptr ? FTableManager->GetNextBlobSignature() : 0;
}

Integer TDIRIDICursor::NextFreeRecordNumber() const {
  return FTableManager != nullptr ? FTableManager->GetNextFreeRecordNumber() : 0;
}

void TDIRIDICursor::SetNextFreeRecordNumber(Integer Value) {
  if (FTableManager == nullptr) return;
  if (FExclusive || IsRemote()) {
    FTableManager->SetNextFreeRecordNumber(Value);
    return;
  }
  // As the last auto-increment value: written and flushed under the write
  // lock, or the header read again at the next lock would drop it.
  CheckNotReadOnly();
  BeginTableWrite();
  try {
    FTableManager->SetNextFreeRecordNumber(Value);
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    EndTableWrite();
    throw;
  }
  EndTableWrite();
}

bool TDIRIDICursor::InTransaction() const {
  return FTableManager != nullptr && FTableManager->InTransaction();
}

Integer TDIRIDICursor::PhysicalRecordsUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalRecordsUsed() : 0;
}

Integer TDIRIDICursor::PhysicalPagesUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalPagesUsed() : 0;
}

Integer TDIRIDICursor::PhysicalBlocksUsed() const {
  return FTableManager != nullptr ? FTableManager->PhysicalBlocksUsed() : 0;
}

LargeInt TDIRIDICursor::DataFileSize() const {
  return FTableManager != nullptr ? FTableManager->DataFileSize() : 0;
}

LargeInt TDIRIDICursor::IndexFileSize() const {
  return FTableManager != nullptr ? FTableManager->IndexFileSize() : 0;
}

LargeInt TDIRIDICursor::BlobFileSize() const {
  return FTableManager != nullptr ? FTableManager->BlobFileSize() : 0;
}

LargeInt TDIRIDICursor::TableSize() const {
  if (FTableManager == nullptr) return 0;
  // Asking the server changes nothing the caller sees of the cursor.
  if (IsRemote()) return const_cast<TDIRIDICursor*>(this)->RemoteTableSize();
  return DataFileSize() + IndexFileSize() + BlobFileSize();
}

Integer TDIRIDICursor::TotalRecordCount() const {
  if (FTableManager == nullptr) return 0;
  // A strict session counts what the table holds now: outside a read or
  // write bracket (whose lock detected the changes already) the header is
  // read again under the table's read lock. The cursor's own view follows
  // at its next read.
  if (!IsRemote() && !LocksSkipped() && SessionManager()->StrictChangeDetection()) {
    TDIRIDITableLockManager* Locks = FTableManager->TableLockManager();
    if (Locks != nullptr && Locks->LockStates().Empty()) {
      FTableManager->ReadLockTable();
      FTableManager->ReadUnlockTable();
    }
  }
  return FTableManager->RecordCount();
}

// ---- Properties the data header also has ----

TDIRIDIDataHeader TDIRIDICursor::ClosedDataHeader() {
  TDIRIDIDataHeader Header;
  AnsiString Password;
  GetDataHeader(Header, Password);
  return Header;
}

Integer TDIRIDICursor::LastAutoIncID() {
  if (FTableManager != nullptr) return FTableManager->GetLastAutoIncID();
  return ClosedDataHeader().LastAutoIncID;
}

void TDIRIDICursor::SetLastAutoIncID(Integer Value) {
  CheckOpen();
  // No request carries it: a remote cursor would change only its own copy.
  CheckLocalOnly();
  if (FExclusive) {
    FTableManager->SetLastAutoIncID(Value);
    return;
  }
  // A shared table's header is read again under every lock: the counter is
  // written under the write lock at once, so that the next insert, this
  // cursor's or another user's, counts on from it.
  CheckNotReadOnly();
  BeginTableWrite();
  try {
    FTableManager->SetLastAutoIncID(Value);
    FlushBuffers(false, false, true, false, false);
  } catch (...) {
    EndTableWrite();
    throw;
  }
  EndTableWrite();
}

Integer TDIRIDICursor::BlobBlockSize() {
  if (FTableManager != nullptr) return FTableManager->BlobBlockSize();
  return ClosedDataHeader().BlobBlockSize;
}

Integer TDIRIDICursor::IndexPageSize() {
  if (FTableManager != nullptr) return FTableManager->IndexPageSize();
  return ClosedDataHeader().IndexPageSize;
}

Integer TDIRIDICursor::LocaleID() {
  if (FIsOpen) return FLocaleID;
  return ClosedDataHeader().LocaleID;
}

Word TDIRIDICursor::UserMajorVersion() {
  if (FTableManager != nullptr) return FTableManager->UserMajorVersion();
  return ClosedDataHeader().UserMajorVersion;
}

Word TDIRIDICursor::UserMinorVersion() {
  if (FTableManager != nullptr) return FTableManager->UserMinorVersion();
  return ClosedDataHeader().UserMinorVersion;
}

AnsiString TDIRIDICursor::VersionNum() {
  Byte Version = 0;
  if (FTableManager != nullptr) {
    Version = FTableManager->VersionNum();
  } else {
    Version = ClosedDataHeader().VersionNum;
  }
  return Version < std::size(kVersionTexts) ? kVersionTexts[Version] : AnsiString();
}

AnsiString TDIRIDICursor::Description() {
  if (FTableManager != nullptr) return FTableManager->Description();
  return ClosedDataHeader().Description;
}

bool TDIRIDICursor::Encrypted() {
  if (FTableManager != nullptr) return FTableManager->Encrypted();
  return ClosedDataHeader().Encrypted;
}

AnsiString TDIRIDICursor::Password() {
  TDIRIDIDataHeader Header;
  AnsiString Password;
  GetDataHeader(Header, Password);
  return Password;
}

TDateTime TDIRIDICursor::LastUpdated() {
  if (FTableManager != nullptr) return FTableManager->LastUpdated();
  return ClosedDataHeader().LastUpdated + LastUpdatedDelta;
}

}  // namespace diridi
