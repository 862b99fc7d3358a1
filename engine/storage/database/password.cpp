/*
 * Keeps a password's text, digest and cipher in step; FData points either at the object's own
 * cipher or at one borrowed through Copy, and null means no password is set.
 */
#include "engine/storage/database/password.h"

#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDIPassword::Initialize(const AnsiString& Value) {
  FPassword = Value;
  MD5OfString(FPassword, FDigest);
  GetEngineManager().CryptoInit(FDigest.data(), static_cast<Integer>(FDigest.size()), FOwnData);
  FData = &FOwnData;
}

void TDIRIDIPassword::Copy(const TDIRIDIPassword& Source) {
  if (&Source == this) return;
  FPassword = Source.FPassword;
  FDigest = Source.FDigest;
  // The object's own cipher is released because FData now points wherever Source's does, so a copy
  // of a copy still refers to the first owner's cipher.
  FOwnData.Free();
  FData = Source.FData;
}

void TDIRIDIPassword::Clear() {
  FPassword.clear();
  SecureZeroBytes(FDigest.data(), FDigest.size());
  FOwnData.Free();
  FData = nullptr;
}

bool TDIRIDIPassword::CompareDigest(const TMD5Digest& StoredDigest) {
  if (FData == nullptr) return false;
  // Decrypt works in place, so it gets a copy.
  TMD5Digest Plain = StoredDigest;
  GetEngineManager().Decrypt(*FData, Plain.data(), static_cast<Integer>(Plain.size()));
  const bool Equal = MD5DigestsEqual(Plain, FDigest);
  SecureZeroBytes(Plain.data(), Plain.size());
  return Equal;
}

TMD5Digest TDIRIDIPassword::EncipheredDigest() {
  TMD5Digest Result = FDigest;
  if (FData != nullptr) {
    GetEngineManager().Encrypt(*FData, Result.data(), static_cast<Integer>(Result.size()));
  }
  return Result;
}

}  // namespace diridi
