// TDIRIDIPassword: one table password a session knows: its text, its MD5
// digest and the cipher context keyed with that digest.
//
// An encrypted table's data header stores the password's digest enciphered
// with the password's own cipher (two 8-byte blocks, each buffer from a
// fresh chain). So a password is recognised without storing it: decipher
// the stored 16 bytes with a candidate's cipher and compare the result with
// the candidate's digest (CompareDigest).
//
// Ownership: a session's password objects live as long as the session
// (session_manager.h), because open tables refer to them. A table manager
// keeps a copy (Copy) that shares the session object's cipher context
// instead of owning one; such a copy must not outlive the session.
//
// Threads: a cipher context changes its chain with every block, so a
// password (and every copy sharing its context) serves one thread at a
// time: the session's.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/engine/engine_hooks.h"

namespace diridi {

class TDIRIDIPassword : public TDIRIDIBaseObject {
 public:
  TDIRIDIPassword() = default;
  ~TDIRIDIPassword() override = default;
  TDIRIDIPassword(const TDIRIDIPassword&) = delete;
  TDIRIDIPassword& operator=(const TDIRIDIPassword&) = delete;

  // Stores Value, its digest, and a cipher context of its own made by the
  // engine manager's CryptoInit from the digest.
  void Initialize(const AnsiString& Value);
  // Takes the text and digest of Source and refers to its cipher context
  // (Source must outlive this object's use of it).
  void Copy(const TDIRIDIPassword& Source);
  // Back to no password: empty text, zero digest, no cipher.
  void Clear();

  // True when StoredDigest (as an encrypted table's header holds it)
  // deciphers with this password's cipher to this password's digest.
  bool CompareDigest(const TMD5Digest& StoredDigest);
  // Case-sensitive equality of the texts.
  bool ComparePassword(const AnsiString& Value) const { return FPassword == Value; }
  // The form a table header stores: the digest enciphered with this
  // password's own cipher.
  TMD5Digest EncipheredDigest();

  const AnsiString& Password() const { return FPassword; }
  const TMD5Digest& Digest() const { return FDigest; }
  // The cipher context (own or shared), or nullptr without a password.
  TDIRIDICryptoContext* Data() const { return FData; }
  bool Empty() const { return FData == nullptr; }

 private:
  AnsiString FPassword;
  TMD5Digest FDigest{};
  TDIRIDICryptoContext FOwnData;
  TDIRIDICryptoContext* FData = nullptr;
};

}  // namespace diridi
