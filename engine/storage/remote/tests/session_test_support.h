// A remote session against the scripted loopback peer: the peer's side of
// the connection sequence, and a fixture with a session aimed at a peer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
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

using TValueList = std::vector<std::vector<Byte>>;

// A request a peer saw: its code and its values.
struct TSeenRequest {
  Word Code = 0;
  TValueList Values;
};

// The values of a request, each as its bytes.
inline TValueList RequestValues(TDIRIDIIncomingMessage& Request) {
  TValueList Values;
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

// Accepts the session, then logs each request and answers it with the values
// scripted for its code (none when nothing is scripted). Before, when set,
// runs ahead of the answer and may send callbacks or answer the request
// itself (returning True).
class TScriptedPeer {
 public:
  using TReplyValues = std::function<void(TDIRIDIOutgoingMessage&)>;
  using TBefore = std::function<bool(TPeerConnection&, Word Code)>;

  explicit TScriptedPeer(TPeerIdentity Identity = {}, TBefore Before = {})
      : FPeer([this, Identity, Before](TPeerConnection& C) {
          if (!AcceptSession(C, Identity)) return;
          while (C.NextRequest()) {
            const Word Code = C.RequestCode();
            Log.Add({Code, RequestValues(C.Request())});
            if (Before && Before(C, Code)) continue;
            auto& Reply = C.BeginReply();
            if (auto Found = Replies.find(Code); Found != Replies.end()) Found->second(Reply);
            C.SendReply();
          }
        }) {}
  Integer Port() { return FPeer.Port(); }

  std::map<Word, TReplyValues> Replies;
  TPeerLog<TSeenRequest> Log;

 private:
  TLoopbackPeer FPeer;
};

class RemoteSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Engine->CloseSession(Session);
    Session = nullptr;
  }

  // A remote session aimed at a peer's port with credentials.
  void Aim(Integer Port, const AnsiString& User = "clerk", const AnsiString& Password = "s3cret") {
    Session->SetIsRemote(true);
    Session->SetAddress(kLoopbackAddress);
    Session->SetPort(Port);
    Session->SetUserName(User);
    Session->SetPassword(Password);
  }
  void Aim(TLoopbackPeer& Peer) { Aim(Peer.Port()); }
  void ConnectAndLogin(Integer Port, const AnsiString& User = "clerk",
                       const AnsiString& Password = "s3cret") {
    Aim(Port, User, Password);
    Session->Remote().Connect();
    Session->Remote().Login();
  }
  void ConnectAndLogin(TLoopbackPeer& Peer) { ConnectAndLogin(Peer.Port()); }

  TDIRIDIScopedEngineManager Engine{true};
  TDIRIDISessionManager* Session = Engine->StartSession();
};

}  // namespace diridi::testing
