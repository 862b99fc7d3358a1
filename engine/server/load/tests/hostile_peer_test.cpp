// Peers that break the framing or the items on purpose, on both ports: each
// is answered or closed, none makes the server allocate what it only
// declares, and a client that behaves keeps being served meanwhile.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>

#include <functional>
#include <memory>
#include <vector>

#include "engine/server/config/config_defaults.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/load/tests/load_support.h"
#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/remote/procedure_params.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes allocated through it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace diridi {
namespace {

using testing::PlainFrame;
using testing::TMainServer;
using testing::TRawClient;
using testing::TRawSocket;
using testing::WaitFor;

// Bytes the process has allocated now.
std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // With the sanitizer built in, malloc is replaced, so the C library's own statistics would not
  // describe this heap.
  return __sanitizer_get_current_allocated_bytes();
#else
  // mallinfo2 counts in size_t, so totals beyond 2 GB do not wrap as the int fields of the older
  // mallinfo would.
  const struct mallinfo2 Info = ::mallinfo2();
  // Large blocks are mapped on their own and counted in hblkhd, not in uordblks. Without that term
  // the check would miss just the huge allocations these tests look for.
  return Info.uordblks + Info.hblkhd;
#endif
}

constexpr std::size_t kMiB = 1024 * 1024;

// Overwrites the value in place and leaves the vector's size alone, so a frame can declare one
// length and carry another. The caller must keep Offset plus the size of an Integer within Bytes;
// nothing here checks it.
void PutInteger(std::vector<Byte>& Bytes, std::size_t Offset, Integer Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));  // little-endian machine
}

// The offset of the length of item Number (0 first) of a plain frame.
std::size_t ItemOffset(const std::vector<Byte>& Bytes, int Number) {
  // Items follow the header one after the other, each a 4-byte length and then that many bytes.
  // With a first item of 4 bytes, item 1 starts at kMessageHeaderSize + 8.
  std::size_t Offset = kMessageHeaderSize;
  for (int I = 0; I < Number; ++I) {
    Integer Length = 0;
    std::memcpy(&Length, Bytes.data() + Offset, sizeof(Length));
    // The walk trusts the lengths it reads, so the frame must still be plain and unspoiled up to
    // the item wanted, and Number must not go past the items packed.
    Offset += 4 + static_cast<std::size_t>(Length);
  }
  return Offset;
}

// True when the server closed the client's connection (within 20 s)
// without sending anything more.
bool ServerClosed(TRawClient& Client) {
  // A timeout means that the connection is still open. The test relies on this wait ending for a
  // close as well as for data; the one-byte read below tells the two apart.
  if (!Client.Socket.WaitForData(20000)) return false;
  Byte Next = 0;
  try {
    // A result of 1 is a byte the server still sent, so the answer is false; zero or less is the
    // end of the connection.
    return Client.Socket.ReceiveBuffer(&Next, 1) <= 0;
  } catch (...) {
    // A receive that throws, as on a reset connection, counts as closed too.
    return true;
  }
}

// A raw client of the administration port, which takes enciphered
// connections only.
class TAdminClient : public TRawClient {
 public:
  // The order matters: the channel gets its cipher, CONNECTPARAMS goes out while the connection is
  // still being initialized, and after its reply the channel is switched to encrypted messages.
  // Login and later calls depend on that switch.
  explicit TAdminClient(Integer Port) : TRawClient(Port) {
    Cipher = testing::MakeSessionCipher(testing::kServerCipherPassword);
    Channel.SetCipher(&Cipher);
    Call(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(DIRIDI_ENGINE_VERSION);
      M.PackBoolean(true);
      M.PackString("HOSTILEADMIN");
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(true);
  }
  // The channel belongs to the base class and outlives the Cipher member, so its pointer is
  // cleared before the context is freed.
  ~TAdminClient() override {
    Channel.SetCipher(nullptr);
    Cipher.Free();
  }

  // The channel is given the address of this member, so the object must stay where it was
  // constructed while the channel uses it.
  TDIRIDICryptoContext Cipher;
};

// The server with its administration port open too.
class HostilePeerTest : public ::testing::Test {
 protected:
  HostilePeerTest() {
    // S is already constructed here, so the main port is up before the administration port is
    // opened and asked for its number.
    S.Server->StartAdminServer();
    AdminPort = S.Server->AdminServer().SocketWrapper().LocalPort();
    // Taken last, so that what starting both ports allocated is not charged to the test.
    Baseline = AllocatedBytes();
  }

  Integer Port(bool Admin) const { return Admin ? AdminPort : S.Port; }

  // A raw client logged in on the port.
  std::unique_ptr<TRawClient> LoggedIn(bool Admin) {
    if (!Admin) return S.Clerk();
    auto Client = std::make_unique<TAdminClient>(AdminPort);
    if (Client->Login(DIRIDI_DEFAULT_ADMIN_USER, DIRIDI_DEFAULT_ADMIN_PASSWORD) != 0) {
      // The function returns a client, which rules out a fatal assertion here. ExpectServed
      // catches the exception and reports it; elsewhere it fails the test.
      throw std::runtime_error("administrator refused");
    }
    return Client;
  }

  // A client that behaves is served on both ports.
  void ExpectServed() {
    for (bool Admin : {false, true}) {
      SCOPED_TRACE(Admin ? "administration port" : "main port");
      // The exception is caught inside the loop, so a failure on the main port does not keep the
      // administration port from being tried.
      try {
        auto Client = LoggedIn(Admin);
        TDIRIDIIncomingMessage& Name = Client->Call(REQUEST_GETSERVERNAME);
        EXPECT_EQ(Name.Code(), 0);
        EXPECT_EQ(Name.UnpackString(), "TestServer");
      } catch (const std::exception& E) {
        ADD_FAILURE() << "not served: " << E.what();
      }
    }
  }

  // What was allocated since the test began stays under Bound.
  void ExpectAllocatedBelow(std::size_t Bound) {
    // This is what is live at the moment of the call, not a peak: memory allocated and freed again
    // before it goes unseen.
    const std::size_t Now = AllocatedBytes();
    // The values are unsigned, so a heap that shrank must count as 0. With a baseline of 50 MiB
    // and 40 MiB now, the bare difference would wrap to a huge number and fail the bound.
    EXPECT_LT(Now > Baseline ? Now - Baseline : 0, Bound) << "allocated since the start";
  }

  TMainServer S;
  Integer AdminPort = 0;
  std::size_t Baseline = 0;
};

TEST_F(HostilePeerTest, FramesTheServerCannotTakeCloseTheConnection) {
  const Integer Largest = GetEngineManager().MaxRemoteMessageSize();
  struct TCase {
    const char* Name;
    std::function<void(std::vector<Byte>&)> Spoil;
  };
  // Each case spoils one field of a valid CONNECTPARAMS frame: the signature at byte 0 or the
  // total at offset 16. Apart from 41, the fixed totals are multiples of 8 (0x7FFFFFF8 is
  // 2,147,483,640), so the check on multiples cannot be what refuses them.
  const TCase Cases[] = {
      {"a signature of no engine", [](std::vector<Byte>& F) { F[0] ^= 0x5A; }},
      {"a total below the smallest message", [](std::vector<Byte>& F) { PutInteger(F, 16, 16); }},
      {"a total not a multiple of 8", [](std::vector<Byte>& F) { PutInteger(F, 16, 41); }},
      {"a negative total", [](std::vector<Byte>& F) { PutInteger(F, 16, -64); }},
      {"a total of 2 GB", [](std::vector<Byte>& F) { PutInteger(F, 16, 0x7FFFFFF8); }},
      {"a total above the largest message", [&](std::vector<Byte>& F) { PutInteger(F, 16, Largest + 8); }},
  };
  for (bool Admin : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Admin ? " (administration port)" : " (main port)"));
      // Built anew for each case, because Spoil changes the bytes in place and one defect must not
      // carry over to the next.
      std::vector<Byte> Bytes = PlainFrame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
        M.PackCurrency(DIRIDI_ENGINE_VERSION);
        M.PackBoolean(false);
        M.PackString("HOSTILE");
        M.PackInteger(1);
      });
      Case.Spoil(Bytes);
      TRawSocket Peer(Port(Admin));
      ASSERT_TRUE(Peer.Open());
      ASSERT_TRUE(Peer.Send(Bytes));
      // ClosedByServer drops whatever arrives before the close, so this holds whether or not the
      // server answers first.
      EXPECT_TRUE(Peer.ClosedByServer());
    }
  }
  ExpectServed();
  // Twelve connections have come and gone by now, two of them declaring 2 GB, so memory kept for a
  // single such declaration would break the bound.
  ExpectAllocatedBelow(32 * kMiB);
}

TEST_F(HostilePeerTest, ADeclaredSizeIsNotAllocatedBeforeItsBytesArrive) {
  // Eight logged-in peers on each port announce the largest message there
  // is and send its first kilobyte only. (Before a login, such a frame is
  // not even taken: see BeforeLoginARequestIsHeldToTheSizeOfTheHandshake.)
  const Integer Largest = GetEngineManager().MaxRemoteMessageSize();
  // Holds the clients so that their connections stay open, and their frames incomplete, while the
  // memory is measured.
  std::vector<std::unique_ptr<TRawClient>> Peers;
  for (bool Admin : {false, true}) {
    for (int I = 0; I < 8; ++I) {
      std::vector<Byte> Bytes = PlainFrame(REQUEST_GETSERVERNAME, [](TDIRIDIOutgoingMessage& M) {
        M.Pack(std::vector<Byte>(1000, 7).data(), 1000);
      });
      // Only the declared total changes; the vector keeps its real size, so the server is left
      // waiting for the rest.
      PutInteger(Bytes, 16, Largest);
      Peers.push_back(LoggedIn(Admin));
      // Sent through the socket and not the channel, which would build a frame of its own with a
      // true total.
      ASSERT_EQ(Peers.back()->Socket.SendBuffer(Bytes.data(), static_cast<Integer>(Bytes.size())),
                static_cast<Integer>(Bytes.size()));
    }
  }
  // Each connection's thread has its prefix by now, or soon: an allocation
  // of the declared size would show within this wait.
  WaitFor([&] { return AllocatedBytes() > Baseline + 64 * kMiB; }, 2);
  // The result of the wait is not used; this is the check that fails the test. Sixteen peers share
  // the bound, which leaves 4 MiB for each.
  ExpectAllocatedBelow(64 * kMiB);
  // The sixteen incomplete frames are still pending here, so this also shows that they do not keep
  // others out.
  ExpectServed();
  Peers.clear();
  auto& Main = S.Server->MainServer().SocketWrapper();
  auto& AdminServer = S.Server->AdminServer().SocketWrapper();
  // The server notices the closed sockets in its own time, so the counts are waited for and not
  // read once.
  EXPECT_TRUE(WaitFor([&] { return Main.ActiveThreads() == 0 && AdminServer.ActiveThreads() == 0; }));
}

TEST_F(HostilePeerTest, APartialFrameHeldOpenBlocksNoOneAndEndsAtTheTimeOut) {
  TDIRIDIServerConfig Settings;
  // The settings are read first and written back whole, so that only the timeout differs. This
  // comes before the peers connect.
  S.Server->Configuration().GetServer(Settings);
  Settings.ConnectTimeout = 2;
  S.Server->Configuration().ModifyServer(Settings);
  const std::vector<Byte> Whole = PlainFrame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(false);
    M.PackString("LORIS");
    M.PackInteger(1);
  });
  // On each port: one peer stops inside the prefix, one inside the body,
  // and a logged-in client stops inside its next request.
  std::vector<std::unique_ptr<TRawSocket>> Peers;
  std::vector<std::unique_ptr<TRawClient>> Stalled;
  for (bool Admin : {false, true}) {
    // Ten bytes end before the total at offset 16, so the server does not yet know the length. The
    // other cut has the total but lacks the last 8 bytes of the frame.
    for (std::size_t Cut : {std::size_t{10}, Whole.size() - 8}) {
      auto Peer = std::make_unique<TRawSocket>(Port(Admin));
      ASSERT_TRUE(Peer->Open());
      ASSERT_TRUE(Peer->Send(std::vector<Byte>(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut))));
      Peers.push_back(std::move(Peer));
    }
    auto Client = LoggedIn(Admin);
    const std::vector<Byte> Next = PlainFrame(REQUEST_GETSERVERNAME);
    // 24 bytes take in the total at offset 16, so the server knows how much more to expect from
    // this logged-in client.
    ASSERT_EQ(Client->Socket.SendBuffer(Next.data(), 24), 24);
    Stalled.push_back(std::move(Client));
  }
  // Meanwhile others are served, one after the other.
  for (int I = 0; I < 5; ++I) ExpectServed();
  // Checked after the clients that behave were served, so their service did not have to wait for
  // this test to see the stalled peers closed.
  for (std::unique_ptr<TRawSocket>& Peer : Peers) EXPECT_TRUE(Peer->ClosedByServer(20));
  for (std::unique_ptr<TRawClient>& Client : Stalled) {
    // A received message would mean that the server had answered a request it got only in part.
    EXPECT_NE(Client->Channel.ReceiveMessage(), rrReceived);
  }
  auto& Main = S.Server->MainServer().SocketWrapper();
  auto& AdminServer = S.Server->AdminServer().SocketWrapper();
  // Peers and Stalled still hold their sockets open on this side, so the threads can become free
  // only because the server gave the connections up itself.
  EXPECT_TRUE(WaitFor([&] { return Main.ActiveThreads() == 0 && AdminServer.ActiveThreads() == 0; }));
}

// A request as bytes, given the handles a case may name.
struct THandles {
  // The server gives out these numbers only once the test has a session, which is after the table
  // of cases is built; hence each case takes them as an argument when its request is made.
  Integer Database = 0;
  Integer Cursor = 0;
  Integer Statement = 0;
};

// The item at Number of the frame announces 2 GB of bytes that never come.
std::vector<Byte> Oversize(std::vector<Byte> Bytes, int Number) {
  // The frame's own total stays true, so the framing is accepted and the fault shows only when the
  // item is unpacked. 0x7FFFFFF0 is 2,147,483,632 bytes.
  PutInteger(Bytes, ItemOffset(Bytes, Number), 0x7FFFFFF0);
  return Bytes;
}

TEST_F(HostilePeerTest, MalformedRequestsOfEachFamilyAreAnsweredAndTheConnectionWorksOn) {
  {
    testing::TRemoteClient Maker(S);
    // CreateItems hands back a cursor that the caller must delete. The block then ends the maker's
    // client before the raw clients log in.
    delete &testing::CreateItems(Maker, {"a", "b"});
  }
  GetEngineManager().SetServerProcedureCallback(
      nullptr, [](void*, TDIRIDISessionManager*, const AnsiString&, const TDIRIDIProcedureParams& Params,
                  TDIRIDIProcedureParams& Results) { Results = Params; });
  S.Server->Configuration().AddProcedure("Echo", "");
  // The procedure exists and the clerk may run it, so the PROCEDURE cases cannot be refused for an
  // unknown name or a missing right.
  S.Server->Configuration().AddProcedureUser("Echo", testing::kClerk, DIRIDI_RIGHT_EXECUTE);
  const auto Handle = [](Integer Value) {
    // Value is captured by copy, because the returned function runs after Handle has returned.
    return [Value](TDIRIDIOutgoingMessage& M) { M.PackInteger(Value); };
  };
  struct TCase {
    const char* Name;
    bool Admin;
    std::function<std::vector<Byte>(const THandles&)> Request;
    Word Expected;
  };
  constexpr Word kMalformed = DIRIDI_UNCOMPRESS;
  const std::vector<TCase> Cases = {
      // Handshake, on a logged-in connection.
      {"LOGIN stating a 2 GB block", false,
       [](const THandles&) {
         return PlainFrame(REQUEST_LOGIN, [](TDIRIDIOutgoingMessage& M) {
           // This item is well formed; it is its value that claims a block of 2 GB, with 8 bytes
           // following. That is why the expected code differs from the other cases.
           M.PackInteger(0x7FFFFFF8);
           M.Pack("12345678", 8);
         });
       },
       DIRIDI_REMOTEINVLOGIN},
      // Session.
      {"SESSIONPARAMS without items", false, [](const THandles&) { return PlainFrame(REQUEST_SESSIONPARAMS); },
       kMalformed},
      {"OPENDATADIR with a 2 GB name", false,
       [](const THandles&) {
         return Oversize(PlainFrame(REQUEST_OPENDATADIR, [](TDIRIDIOutgoingMessage& M) {
                           M.PackString("Store");
                           M.PackBoolean(false);
                         }),
                         0);
       },
       kMalformed},
      // Database.
      {"STARTTRANS naming 2^31 tables", false,
       [](const THandles& H) {
         return PlainFrame(REQUEST_STARTTRANS, [&](TDIRIDIOutgoingMessage& M) {
           M.PackInteger(H.Database);
           // The count is 2^31 - 1 and no table name follows it.
           M.PackInteger(0x7FFFFFFF);
         });
       },
       kMalformed},
      {"GETTABLENAMES with a 2 GB item", false,
       [&](const THandles& H) { return Oversize(PlainFrame(REQUEST_GETTABLENAMES, Handle(H.Database)), 0); }, kMalformed},
      // Statement.
      {"PREPARESTMT with a 2 GB text", false,
       [](const THandles& H) {
         // Item 0 is the statement handle, so item 1 is the text whose length is spoiled.
         return Oversize(PlainFrame(REQUEST_PREPARESTMT, [&](TDIRIDIOutgoingMessage& M) {
                           M.PackInteger(H.Statement);
                           M.PackString("SELECT * FROM Items");
                         }),
                         1);
       },
       kMalformed},
      // Procedure.
      {"PROCEDURE with 65,535 parameters", false,
       [](const THandles&) {
         return PlainFrame(REQUEST_PROCEDURE, [](TDIRIDIOutgoingMessage& M) {
           M.PackString("Echo");
           // 65,535 is the largest count a Word can state, and no parameter follows.
           M.PackWord(0xFFFF);
         });
       },
       kMalformed},
      {"PROCEDURE with a 2 GB name", false,
       [](const THandles&) {
         return Oversize(PlainFrame(REQUEST_PROCEDURE, [](TDIRIDIOutgoingMessage& M) {
                           M.PackString("Echo");
                           M.PackWord(0);
                         }),
                         0);
       },
       kMalformed},
      // Cursor and table.
      {"READNEXTRECORDBLOCK of 2^31 records", false,
       [](const THandles& H) {
         return PlainFrame(REQUEST_READNEXTRECORDBLOCK, [&](TDIRIDIOutgoingMessage& M) {
           M.PackInteger(H.Cursor);
           M.PackInteger(0x7FFFFFFF);
         });
       },
       kMalformed},
      {"OPENCURSOR with a 2 GB table name", false,
       [](const THandles& H) {
         return Oversize(PlainFrame(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                           M.PackInteger(H.Cursor);
                           M.PackString("Items");
                           M.PackBoolean(false);
                           M.PackBoolean(false);
                         }),
                         1);
       },
       kMalformed},
      // Administration.
      {"ADDUSER with a 2 GB name", true,
       [](const THandles&) {
         return Oversize(PlainFrame(REQUEST_ADDUSER, [](TDIRIDIOutgoingMessage& M) { M.PackString("Mallory"); }), 0);
       },
       kMalformed},
      {"GETUSER without items", true, [](const THandles&) { return PlainFrame(REQUEST_GETUSER); }, kMalformed},
  };

  auto Main = S.Clerk();
  THandles H;
  H.Database = Main->OpenDatabase("Store");
  H.Cursor = Main->Call(REQUEST_CREATECURSOR, Handle(H.Database)).UnpackInteger();
  // The cursor must really be open: READNEXTRECORDBLOCK names it, and the read after the loop
  // shows that the refused requests left it usable.
  ASSERT_EQ(Main->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                  M.PackInteger(H.Cursor);
                  M.PackString("Items");
                  M.PackBoolean(false);
                  M.PackBoolean(false);
                }).Code(),
            0);
  H.Statement = Main->Call(REQUEST_CREATESTMT, Handle(H.Database)).UnpackInteger();
  std::unique_ptr<TRawClient> Admin = LoggedIn(true);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The cases of a port share one connection, so each also runs on what the earlier ones left
    // behind.
    TRawClient& Client = Case.Admin ? *Admin : *Main;
    std::vector<Byte> Bytes = Case.Request(H);
    if (Case.Admin) {
      // Enciphered as the connection's messages are.
      TDIRIDICryptoContext Cipher = testing::MakeSessionCipher(testing::kServerCipherPassword);
      // The bytes before kMessageCipherOffset stay plain. Oversize has already run, since it could
      // not find the items in enciphered bytes.
      GetEngineManager().Encrypt(Cipher, Bytes.data() + kMessageCipherOffset,
                                 static_cast<Integer>(Bytes.size()) - kMessageCipherOffset);
      Cipher.Free();
    }
    ASSERT_EQ(Client.Socket.SendBuffer(Bytes.data(), static_cast<Integer>(Bytes.size())),
              static_cast<Integer>(Bytes.size()));
    // The reply must be taken here, or the next Call on this channel would read it as its own.
    ASSERT_EQ(Client.Channel.ReceiveMessage(), rrReceived);
    EXPECT_EQ(Client.Channel.Reply().Code(), Case.Expected);
    // The same connection is served on.
    TDIRIDIIncomingMessage& Name = Client.Call(REQUEST_GETSERVERNAME);
    EXPECT_EQ(Name.Code(), 0);
  }
  // The cursor still reads its table.
  TDIRIDIIncomingMessage& Block = Main->Call(REQUEST_READFIRSTRECORDBLOCK, [&](TDIRIDIOutgoingMessage& M) {
    M.PackInteger(H.Cursor);
    M.PackInteger(10);
  });
  EXPECT_EQ(Block.Code(), 0);
  ExpectServed();
  ExpectAllocatedBelow(32 * kMiB);
  // The callback is set on the engine manager and not on this server, so it is taken back before
  // the test ends.
  GetEngineManager().SetServerProcedureCallback(nullptr, nullptr);
}

TEST_F(HostilePeerTest, MalformedHandshakesAreRefusedAndClosed) {
  // The items count from 0: version, Boolean, process name, number. Oversize(Connect, 2) therefore
  // spoils the name.
  const std::vector<Byte> Connect = PlainFrame(REQUEST_CONNECTPARAMS, [](TDIRIDIOutgoingMessage& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(true);
    M.PackString("HOSTILE");
    M.PackInteger(1);
  });
  // Here item 1 is the session asked for, a number the test expects no session to have, and item 5
  // is the unique ID.
  const std::vector<Byte> Reconnect = PlainFrame(REQUEST_RECONNECT, [](TDIRIDIOutgoingMessage& M) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackInteger(0x7FFFFFFF);
    M.PackBoolean(true);
    M.PackString("HOSTILE");
    M.PackInteger(1);
    M.PackString("{none}");
  });
  struct TCase {
    const char* Name;
    std::vector<Byte> Bytes;
    Word Expected;
    bool Closes;
  };
  const TCase Cases[] = {
      {"CONNECTPARAMS without items", PlainFrame(REQUEST_CONNECTPARAMS), DIRIDI_UNCOMPRESS, true},
      {"CONNECTPARAMS with a 2 GB process name", Oversize(Connect, 2), DIRIDI_UNCOMPRESS, true},
      {"RECONNECT without items", PlainFrame(REQUEST_RECONNECT), DIRIDI_UNCOMPRESS, true},
      {"RECONNECT to no session", Reconnect, DIRIDI_REMOTECONNECT, true},
      {"RECONNECT with a 2 GB unique ID", Oversize(Reconnect, 5), DIRIDI_UNCOMPRESS, true},
      // Before a session every other request is refused, and the
      // connection may still start one.
      {"LOGIN before CONNECTPARAMS", PlainFrame(REQUEST_LOGIN, [](TDIRIDIOutgoingMessage& M) { M.PackInteger(8); }),
       DIRIDI_REMOTEINVREQUEST, false},
  };
  for (bool Admin : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Admin ? " (administration port)" : " (main port)"));
      // A fresh connection for each case, because most of them end with the server closing it.
      TRawClient Peer(Port(Admin));
      ASSERT_EQ(Peer.Socket.SendBuffer(Case.Bytes.data(), static_cast<Integer>(Case.Bytes.size())),
                static_cast<Integer>(Case.Bytes.size()));
      ASSERT_EQ(Peer.Channel.ReceiveMessage(), rrReceived);
      EXPECT_EQ(Peer.Channel.Reply().Code(), Case.Expected);
      if (Case.Closes) {
        EXPECT_TRUE(ServerClosed(Peer));
      } else {
        // A second request is answered with the same refusal, which shows that the connection was
        // left open.
        EXPECT_EQ(Peer.Call(REQUEST_GETSERVERNAME).Code(), DIRIDI_REMOTEINVREQUEST);
      }
    }
  }
  ExpectServed();
}

// CONNECTPARAMS (or Code with no items of its own) followed by Padding
// bytes of zeros, compressed at level 6 when Compressed.
std::vector<Byte> PaddedFrame(Word Code, Integer Padding, bool Compressed) {
  TDIRIDIOutgoingMessage M;
  M.SetCode(Code);
  M.BeginPack();
  // For other codes the padding is all the request carries.
  if (Code == REQUEST_CONNECTPARAMS) {
    M.PackCurrency(DIRIDI_ENGINE_VERSION);
    M.PackBoolean(false);
    M.PackString("BOMB");
    M.PackInteger(1);
  }
  M.Pack(std::vector<Byte>(static_cast<std::size_t>(Padding), 0).data(), Padding);
  TDIRIDIMessageCoding Coding;
  Coding.Compression = Compressed ? 6 : 0;
  M.EndPack(Coding);
  // Copied out, because the message and its buffer end with this function.
  return std::vector<Byte>(M.Data(), M.Data() + M.TotalSize());
}

TEST_F(HostilePeerTest, BeforeLoginARequestIsHeldToTheSizeOfTheHandshake) {
  // 8 MB of zeros, compressed to a few kilobytes: inflating it is refused
  // (15002) while no one has logged in on the connection.
  const std::vector<Byte> Bomb = PaddedFrame(REQUEST_CONNECTPARAMS, 8 * 1024 * 1024, true);
  // The compressed frame must itself fit the handshake limit; otherwise it would be turned away
  // for its size on the wire and the inflating would not be tested.
  ASSERT_LT(Bomb.size(), std::size_t{kHandshakeMessageSize});
  {
    TRawClient Peer(S.Port);
    ASSERT_EQ(Peer.Socket.SendBuffer(Bomb.data(), static_cast<Integer>(Bomb.size())),
              static_cast<Integer>(Bomb.size()));
    ASSERT_EQ(Peer.Channel.ReceiveMessage(), rrReceived);
    EXPECT_EQ(Peer.Channel.Reply().Code(), DIRIDI_UNCOMPRESS);
  }
  {
    // Plain, a request over the limit is not even read.
    const std::vector<Byte> Large = PaddedFrame(REQUEST_CONNECTPARAMS, kHandshakeMessageSize, false);
    TRawClient Peer(S.Port);
    // The padding alone equals the limit, so the header and items take the frame over it. The
    // result is not checked, since the server may close before all is sent.
    Peer.Socket.SendBuffer(Large.data(), static_cast<Integer>(Large.size()));
    EXPECT_TRUE(ServerClosed(Peer));
  }
  {
    // Connected but not logged in yet: the same.
    TRawClient Peer(S.Port);
    Peer.Connect();
    const std::vector<Byte> Inflating = PaddedFrame(REQUEST_GETSERVERNAME, 1024 * 1024, true);
    ASSERT_EQ(Peer.Socket.SendBuffer(Inflating.data(), static_cast<Integer>(Inflating.size())),
              static_cast<Integer>(Inflating.size()));
    ASSERT_EQ(Peer.Channel.ReceiveMessage(), rrReceived);
    // The refusal leaves the connection usable: the login below goes over the same one.
    EXPECT_EQ(Peer.Channel.Reply().Code(), DIRIDI_UNCOMPRESS);
    // After the login the limit is the engine's.
    ASSERT_EQ(Peer.Login(testing::kClerk, testing::kClerkPassword), 0);
    // The very bytes refused before the login are sent again, so the login is the one thing that
    // changed.
    ASSERT_EQ(Peer.Socket.SendBuffer(Inflating.data(), static_cast<Integer>(Inflating.size())),
              static_cast<Integer>(Inflating.size()));
    ASSERT_EQ(Peer.Channel.ReceiveMessage(), rrReceived);
    EXPECT_EQ(Peer.Channel.Reply().Code(), 0);
    const std::vector<Byte> Large = PaddedFrame(REQUEST_GETSERVERNAME, 256 * 1024, false);
    ASSERT_EQ(Peer.Socket.SendBuffer(Large.data(), static_cast<Integer>(Large.size())),
              static_cast<Integer>(Large.size()));
    ASSERT_EQ(Peer.Channel.ReceiveMessage(), rrReceived);
    // The larger limit holds for a plain frame of 256 KiB as well as for one that inflates to 1
    // MiB.
    EXPECT_EQ(Peer.Channel.Reply().Code(), 0);
  }
  ExpectServed();
}

}  // namespace
}  // namespace diridi
