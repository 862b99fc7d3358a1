// A remote session against the scripted loopback peer: the peer's side of
// the connection sequence, and a fixture with a session aimed at a peer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi::testing {

// What a peer answers to REQUEST_CONNECTPARAMS.
struct TPeerIdentity {
  Currency Version = DIRIDI_ENGINE_VERSION;
  Integer BuildNumber = 5;
  Integer RemoteID = 7;
  AnsiString UniqueID = "{SESSION-7}";
};

// The values of a request, each as its bytes.
inline std::vector<std::vector<Byte>> RequestValues(TDIRIDIIncomingMessage& Request) {
  std::vector<std::vector<Byte>> Values;
  while (Request.RemainingSize() > 0) Values.push_back(Request.UnpackBytes());
  return Values;
}

// Builds the expected values of a request.
class TValues {
 public:
  TValues& Str(const std::string& Value) {
    FValues.emplace_back(Value.begin(), Value.end());
    return *this;
  }
  TValues& Bool(bool Value) { return Raw({static_cast<Byte>(Value ? 1 : 0)}); }
  TValues& Byte1(Byte Value) { return Raw({Value}); }
  TValues& Word2(Word Value) { return Raw({static_cast<Byte>(Value), static_cast<Byte>(Value >> 8)}); }
  TValues& Int(Integer Value) {
    std::vector<Byte> B(4);
    for (int I = 0; I < 4; ++I) B[I] = static_cast<Byte>(static_cast<std::uint32_t>(Value) >> (8 * I));
    return Raw(B);
  }
  TValues& Int64(LargeInt Value) {
    std::vector<Byte> B(8);
    for (int I = 0; I < 8; ++I) B[I] = static_cast<Byte>(static_cast<std::uint64_t>(Value) >> (8 * I));
    return Raw(B);
  }
  TValues& Double(double Value) {
    std::uint64_t Bits = 0;
    std::memcpy(&Bits, &Value, 8);
    return Int64(static_cast<LargeInt>(Bits));
  }
  TValues& Raw(std::vector<Byte> Value) {
    FValues.push_back(std::move(Value));
    return *this;
  }
  operator std::vector<std::vector<Byte>>() const { return FValues; }
  const std::vector<std::vector<Byte>>& Get() const { return FValues; }

 private:
  std::vector<std::vector<Byte>> FValues;
};

// The values of a reply to REQUEST_CONNECTPARAMS.
inline void PackConnectReply(TDIRIDIOutgoingMessage& Reply, const TPeerIdentity& Identity) {
  Reply.PackInteger(Identity.RemoteID);
  Reply.PackCurrency(Identity.Version);
  if (Identity.Version >= remote_version::BuildNumber) Reply.PackInteger(Identity.BuildNumber);
  Reply.PackString("Client-Server");
  if (Identity.Version >= remote_version::UniqueSessionID) Reply.PackString(Identity.UniqueID);
}

// Answers the connection request (it must be the next one); False when
// something else came.
inline bool AcceptConnect(TPeerConnection& C, const TPeerIdentity& Identity = {}) {
  if (!C.NextRequest() || C.RequestCode() != REQUEST_CONNECTPARAMS) return false;
  PackConnectReply(C.BeginReply(), Identity);
  C.SendReply();
  return true;
}

// Deciphers a login request's credential block with the session cipher of
// Password: user name and password.
inline std::pair<std::string, std::string> ReadCredentials(TDIRIDIIncomingMessage& Request,
                                                           const AnsiString& EncryptPassword) {
  const Integer Size = Request.UnpackInteger();
  std::vector<Byte> Block = Request.UnpackBytes();
  if (static_cast<Integer>(Block.size()) != Size || Size < 2) return {};
  TDIRIDICryptoContext Cipher = MakeSessionCipher(EncryptPassword);
  GetEngineManager().Decrypt(Cipher, Block.data(), Size);
  const std::size_t UserLength = Block[0];
  const std::string User(Block.begin() + 1, Block.begin() + 1 + UserLength);
  const std::size_t PasswordLength = Block[1 + UserLength];
  const std::string Password(Block.begin() + 2 + UserLength,
                             Block.begin() + 2 + UserLength + PasswordLength);
  return {User, Password};
}

// Answers a login request (the next one) with Result.
inline bool AcceptLogin(TPeerConnection& C, Word Result = 0) {
  if (!C.NextRequest() || C.RequestCode() != REQUEST_LOGIN) return false;
  if (Result == 0) {
    C.Reply();
  } else {
    C.ReplyError(Result);
  }
  return true;
}

// The peer side of Connect and Login.
inline bool AcceptSession(TPeerConnection& C, const TPeerIdentity& Identity = {}) {
  return AcceptConnect(C, Identity) && AcceptLogin(C);
}

class RemoteSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Engine->CloseSession(Session);
    Session = nullptr;
  }

  // A remote session aimed at Peer with credentials.
  void Aim(TLoopbackPeer& Peer) {
    Session->SetIsRemote(true);
    Session->SetAddress(kLoopbackAddress);
    Session->SetPort(Peer.Port());
    Session->SetUserName("clerk");
    Session->SetPassword("s3cret");
  }
  void ConnectAndLogin(TLoopbackPeer& Peer) {
    Aim(Peer);
    Session->Remote().Connect();
    Session->Remote().Login();
  }

  TDIRIDIScopedEngineManager Engine{true};
  TDIRIDISessionManager* Session = Engine->StartSession();
};

}  // namespace diridi::testing
