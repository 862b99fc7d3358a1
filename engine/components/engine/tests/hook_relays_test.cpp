#include "engine/components/engine/hook_relays.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/components/dataset/record_dataset.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/components/params/param_records.h"
#include "engine/components/query/query.h"
#include "engine/components/session/session.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {
namespace {

using testing::DataSetFixture;

std::string Text(const std::optional<std::vector<Byte>>& V) { return std::string(V->begin(), V->end()); }

TEST(CustomFunctionResultTest, ByVariantTypeAndDeclaredType) {
  // A decimal text for an Integer function is that integer.
  auto I = CustomFunctionResult(Variant(u"42"), DIRIDI_INTEGER, 0);
  ASSERT_TRUE(I.has_value());
  ASSERT_EQ(I->size(), 4u);
  EXPECT_EQ(GetInt32LE(I->data()), 42);
  // A text that is no number, unassigned and null give no value.
  EXPECT_FALSE(CustomFunctionResult(Variant(u"forty"), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant(), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant::Null(), DIRIDI_STRING, 0).has_value());
  // Numbers by their own type, converted to the declared one.
  auto F = CustomFunctionResult(Variant(Integer{7}), DIRIDI_FLOAT, 0);
  ASSERT_TRUE(F.has_value());
  EXPECT_DOUBLE_EQ(GetDoubleLE(F->data()), 7.0);
  auto B = CustomFunctionResult(Variant(true), DIRIDI_BOOLEAN, 0);
  ASSERT_TRUE(B.has_value());
  EXPECT_EQ(GetUInt16LE(B->data()), 1);
  auto S = CustomFunctionResult(Variant(Integer{12}), DIRIDI_STRING, 0);
  ASSERT_TRUE(S.has_value());
  EXPECT_EQ(Text(S), std::string("12\0", 3));
  // Long texts: a String function takes the text with its zero, a memo too,
  // a plain BLOB the bytes alone.
  const WideString Long(600, u'x');
  auto LS = CustomFunctionResult(Variant(Long), DIRIDI_STRING, 0);
  ASSERT_EQ(LS->size(), 601u);
  EXPECT_EQ(LS->back(), 0);
  EXPECT_EQ(CustomFunctionResult(Variant(Long), DIRIDI_BLOB, DIRIDI_MEMO)->size(), 601u);
  EXPECT_EQ(CustomFunctionResult(Variant(Long), DIRIDI_BLOB, 0)->size(), 600u);
  EXPECT_FALSE(CustomFunctionResult(Variant(Integer{1}), DIRIDI_BLOB, 0).has_value());
}

TEST(CustomFunctionResultTest, ALongTextForAnotherTypeIsConvertedSafely) {
  // 600 characters for an Integer or a Date function: converted from a
  // buffer that holds them, NULL as no value of the type.
  EXPECT_FALSE(CustomFunctionResult(Variant(WideString(600, u'7')), DIRIDI_INTEGER, 0).has_value());
  EXPECT_FALSE(CustomFunctionResult(Variant(WideString(2000, u'a')), DIRIDI_DATE, 0).has_value());
  const WideString Padded = WideString(700, u' ') + u"5";
  auto V = CustomFunctionResult(Variant(Padded), DIRIDI_INTEGER, 0);
  if (V.has_value()) {
    EXPECT_EQ(GetInt32LE(V->data()), 5);
  }
}

class HookRelaysTest : public DataSetFixture {
 protected:
  ~HookRelaysTest() override {
    GetEngineInstance().Events.BeforeInsertTrigger = nullptr;
    GetEngineInstance().Events.BeforeUpdateTrigger = nullptr;
    GetEngineInstance().SetOnCompress(nullptr);
    GetEngineInstance().SetOnDecompress(nullptr);
    GetEngineInstance().SetOnCryptoInit(nullptr);
    GetEngineInstance().SetOnEncryptBlock(nullptr);
    GetEngineInstance().SetOnDecryptBlock(nullptr);
    GetEngineInstance().SetOnCryptoReset(nullptr);
  }
};

TEST_F(HookRelaysTest, BeforeInsertTriggerErrorsBecome11314) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  GetEngineInstance().Events.BeforeInsertTrigger = [](TEngineSender, TDIRIDISession* S, TDIRIDIDatabase* D,
                                                      const WideString& Table, components::TDIRIDIRecord* R) {
    EXPECT_EQ(Table, u"Items");
    EXPECT_NE(S, nullptr);
    EXPECT_NE(D, nullptr);
    if (R->FieldValues(u"ID").AsInteger() == 13) throw std::runtime_error("unlucky");
  };
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(13);
  try {
    T.Post();
    FAIL();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11314);
    EXPECT_EQ(E.ErrorMessage(), "unlucky");
    EXPECT_NE(std::string(E.what()).find("unlucky"), std::string::npos);
  }
  T.Cancel();
  EXPECT_EQ(T.RecordCount(), 5);
}

TEST_F(HookRelaysTest, BeforeUpdateTriggerChangesTheWrittenRecord) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  GetEngineInstance().Events.BeforeUpdateTrigger = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*,
                                                      const WideString&, components::TDIRIDIRecord* R) {
    R->SetFieldValues(u"Qty", Variant(Integer{99}));
  };
  T.Edit();
  T.FieldByName(u"Name")->SetAsString(u"Apricot");
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Apricot");
  EXPECT_EQ(T.FieldByName(u"Qty")->AsInteger(), 99);
}


void AddDoc(TDIRIDITable& T, Integer Id, const WideString& Body) {
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(Id);
  T.FieldByName(u"Body")->SetAsString(Body);
  T.Post();
}

// Compression through the instance's events: a table's compressed memo goes
// through the handlers while they are set; cleared, the engine's zlib
// stream comes back and the handlers are no longer called.
TEST_F(HookRelaysTest, ClearingOnCompressCompressesWithZlibAgain) {
  TDIRIDIEngineInstance& I = GetEngineInstance();
  Integer Compressed = 0, Decompressed = 0;
  // A marked plain copy, so that only these handlers can read it back.
  I.SetOnCompress([&](TEngineSender, const void* In, Integer InBytes, Byte, std::vector<Byte>& Out) {
    ++Compressed;
    Out.assign({'M', 'K'});
    Out.insert(Out.end(), static_cast<const Byte*>(In), static_cast<const Byte*>(In) + InBytes);
  });
  I.SetOnDecompress([&](TEngineSender, const void* In, Integer InBytes, std::vector<Byte>& Out) {
    ++Decompressed;
    const Byte* B = static_cast<const Byte*>(In);
    if (InBytes < 2 || B[0] != 'M' || B[1] != 'K') throw std::runtime_error("not ours");
    Out.assign(B + 2, B + InBytes);
  });
  TDIRIDITable& T = NewTable(u"Docs");
  T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"Body", ftMemo, 0, false, {}, {}, {}, {}, fcNoChange, 6);
  T.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
  T.CreateTable();
  T.Open();
  const WideString Body(3000, u'x');
  AddDoc(T, 1, Body);
  EXPECT_GT(Compressed, 0);
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Body")->AsString(), Body);
  EXPECT_GT(Decompressed, 0);

  std::vector<Byte> Out;
  I.Handle().Compress("abcabcabc", 9, 6, Out);
  EXPECT_EQ(std::string(Out.begin(), Out.begin() + 2), "MK");

  I.SetOnCompress(nullptr);
  I.SetOnDecompress(nullptr);
  const Integer CompressedBefore = Compressed, DecompressedBefore = Decompressed;
  Out.clear();
  I.Handle().Compress("abcabcabc", 9, 6, Out);
  ASSERT_GT(Out.size(), 2u);
  EXPECT_EQ(Out[0], 0x78);  // a zlib stream
  char Back[16] = {};
  uLongf BackLen = sizeof(Back);
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Back), &BackLen, Out.data(), static_cast<uLong>(Out.size())), Z_OK);
  EXPECT_EQ(std::string(Back, BackLen), "abcabcabc");
  // A record written now is the engine's own and reads back without them.
  const WideString Other(3000, u'y');
  AddDoc(T, 2, Other);
  T.Close();
  T.Open();
  T.Last();
  EXPECT_EQ(T.FieldByName(u"Body")->AsString(), Other);
  EXPECT_EQ(Compressed, CompressedBefore);
  EXPECT_EQ(Decompressed, DecompressedBefore);
  T.Close();
}


// A toy cipher through the instance's events (set through the engine
// component): an encrypted table is written and read with it; cleared, the
// engine's own cipher is back.
TEST_F(HookRelaysTest, CipherHandlersServeEncryptedTablesAndClearingThemRestoresTheEngineCipher) {
  TDIRIDIEngine Engine(nullptr);
  Integer Inits = 0, Blocks = 0, Resets = 0;
  Engine.SetOnCryptoInit([&](TEngineSender, const void* Key, Integer KeyLen, TDIRIDICryptoContext& Out) {
    ++Inits;
    Out.Allocate(8);
    std::memcpy(Out.Data(), Key, static_cast<std::size_t>(std::min<Integer>(KeyLen, 8)));
  });
  auto Xor = [&](TEngineSender, void* Data, void* Block) {
    ++Blocks;
    for (int N = 0; N < 8; ++N) static_cast<Byte*>(Block)[N] ^= static_cast<Byte*>(Data)[N] | 1;
  };
  Engine.SetOnEncryptBlock(Xor);
  Engine.SetOnDecryptBlock(Xor);
  Engine.SetOnCryptoReset([&](TEngineSender, void*) { ++Resets; });

  Session()->Open();
  Session()->AddPassword(u"secret");
  TDIRIDITable& T = NewTable(u"Vault");
  T.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"Name", ftString, 20);
  T.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
  T.CreateTable(0, 1, 0, true, u"secret");
  T.Open();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(1);
  T.FieldByName(u"Name")->SetAsString(u"Treasure map");
  T.Post();
  T.Close();
  T.Open();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Treasure map");
  T.Close();
  EXPECT_GT(Inits, 0);
  EXPECT_GT(Blocks, 0);
  EXPECT_GT(Resets, 0);

  Engine.SetOnCryptoInit(nullptr);
  Engine.SetOnEncryptBlock(nullptr);
  Engine.SetOnDecryptBlock(nullptr);
  Engine.SetOnCryptoReset(nullptr);
  const Integer Before = Inits + Blocks + Resets;
  TDIRIDICryptoContext Context;
  const Byte Key[16] = {1, 2, 3};
  GetEngineInstance().Handle().CryptoInit(Key, 16, Context);
  EXPECT_EQ(Context.Size(), kDefaultCryptoContextBytes);
  Byte Block[8] = {'p', 'l', 'a', 'i', 'n', 't', 'x', 't'};
  GetEngineInstance().Handle().EncryptBlock(Context, Block);
  GetEngineInstance().Handle().CryptoReset(Context);
  GetEngineInstance().Handle().DecryptBlock(Context, Block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Block), 8), "plaintxt");
  EXPECT_EQ(Inits + Blocks + Resets, Before);
}

// A session and database the engine made (as a server does for a client)
// reach trigger handlers as bound components: made once, kept with their
// managers, never closing them, and freed with them.
TEST_F(HookRelaysTest, EngineMadeSessionsReachHandlersAsBoundComponents) {
  TDIRIDIEngineInstance& I = GetEngineInstance();
  I.SetActive(true);
  const Integer SessionsBefore = I.SessionCount();
  TDIRIDIEngineManager& M = I.Handle();
  TDIRIDISessionManager* Server = M.StartSession();
  TDIRIDIDatabaseManager* Db = Server->OpenDatabase("Depot", ToAnsi(Dir.Path()), false, false, false);
  std::vector<std::pair<TDIRIDISession*, TDIRIDIDatabase*>> Seen;
  I.Events.StartTransactionTrigger = [&](TEngineSender, TDIRIDISession* S, TDIRIDIDatabase* D, TStrings*) {
    Seen.emplace_back(S, D);
  };
  Db->StartTransaction(false, {});
  Db->RollbackTransaction(false);
  Db->StartTransaction(false, {});
  Db->RollbackTransaction(false);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0], Seen[1]);  // made once
  TDIRIDISession* S = Seen[0].first;
  TDIRIDIDatabase* D = Seen[0].second;
  ASSERT_NE(S, nullptr);
  ASSERT_NE(D, nullptr);
  EXPECT_TRUE(S->Bound());
  EXPECT_TRUE(S->Active());
  EXPECT_EQ(S->SessionManager(), Server);
  EXPECT_EQ(S->SessionName(), ToWide(Server->Name()));
  EXPECT_TRUE(D->Bound());
  EXPECT_EQ(D->Handle(), Db);
  EXPECT_EQ(D->Session(), S);
  EXPECT_EQ(D->DatabaseName(), u"Depot");
  EXPECT_EQ(D->Directory(), ToWide(Db->Directory()));
  EXPECT_EQ(I.SessionCount(), SessionsBefore + 1);

  // Closing the bound session component lets go of the manager, which
  // runs on; the next trigger binds a new component.
  S->Close();
  EXPECT_FALSE(S->Active());
  EXPECT_EQ(Server->CallbackSessionObject(), nullptr);
  EXPECT_EQ(M.Sessions().back(), Server);
  Db->StartTransaction(false, {});
  Db->RollbackTransaction(false);
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_NE(Seen[2].first, S);
  EXPECT_TRUE(Seen[2].first->Bound());

  // The managers go: their components with them (the sanitizer checks the
  // rest), the closed one stays listed as an ordinary inactive session.
  M.CloseSession(Server);
  EXPECT_EQ(I.SessionCount(), SessionsBefore + 1);
  I.Events.StartTransactionTrigger = nullptr;
}

// Remote procedures on a server engine: the parameters travel through the
// bound session's RemoteParams; without a handler nothing goes back.
TEST_F(HookRelaysTest, ServerProcedureParametersTravelThroughTheBoundSession) {
  TDIRIDIEngineInstance& I = GetEngineInstance();
  I.SetEngineType(etServer);
  TDIRIDIEngineManager& M = I.Handle();
  TDIRIDISessionManager* Server = M.StartSession();
  TDIRIDIParams In;
  In.CreateParam(ftInteger, u"Qty")->SetAsInteger(6);
  TDIRIDIProcedureParams Records;
  BuildParamRecords(In, MaxProcedureParams, Records);
  TDIRIDIProcedureParams Results;
  M.ServerProcedure(Server, "Double", Records, Results);
  EXPECT_EQ(Results.Count(), 0);

  TDIRIDISession* Seen = nullptr;
  I.Events.OnServerProcedure = [&](TEngineSender, TDIRIDISession* S, const WideString& Name) {
    Seen = S;
    EXPECT_EQ(Name, u"Double");
    const Integer Qty = S->RemoteParamByName(u"Qty")->AsInteger();
    S->RemoteParams().Clear();
    S->RemoteParams().CreateParam(ftInteger, u"Result")->SetAsInteger(2 * Qty);
  };
  M.ServerProcedure(Server, "Double", Records, Results);
  ASSERT_NE(Seen, nullptr);
  EXPECT_TRUE(Seen->Bound());
  TDIRIDIParams Out;
  ReadParamRecords(Results, Out);
  ASSERT_EQ(Out.Count(), 1);
  EXPECT_EQ(Out.ParamByName(u"Result")->AsInteger(), 12);
  M.CloseSession(Server);
  I.Events.OnServerProcedure = nullptr;
}

// The server's notices reach their events with the engine's arguments
// turned into the component world.
TEST_F(HookRelaysTest, ServerNoticesReachTheirEvents) {
  TDIRIDIEngineInstance& I = GetEngineInstance();
  I.SetEngineType(etServer);
  TDIRIDIEngineManager& M = I.Handle();
  std::vector<std::string> Calls;
  int Token = 0;
  I.Events.OnServerConnect = [&](TEngineSender, bool Encrypted, const WideString& Address, void*& UserData) {
    Calls.push_back("connect " + ToAnsi(Address) + (Encrypted ? " encrypted" : ""));
    UserData = &Token;
  };
  I.Events.OnServerLogin = [&](TEngineSender, const WideString& User, void* UserData) {
    Calls.push_back("login " + ToAnsi(User) + (UserData == &Token ? " same" : ""));
  };
  I.Events.OnServerLogout = [&](TEngineSender, void*& UserData) {
    Calls.push_back("logout");
    UserData = nullptr;
  };
  I.Events.OnServerScheduledEvent = [&](TEngineSender, const WideString& Name, bool& Completed) {
    Calls.push_back("event " + ToAnsi(Name));
    Completed = true;
  };
  I.Events.OnServerLogCount = [&](TEngineSender, Integer& Count) { Count = 3; };
  I.Events.OnServerLogRecord = [&](TEngineSender, Integer Number, TLogRecord& Record) {
    Record.Text = "entry " + std::to_string(Number);
    Record.ClientUser = "clerk";
  };
  void* UserData = M.ServerConnect(true, "127.0.0.1");
  EXPECT_EQ(UserData, &Token);
  M.ServerLogin("Admin", UserData);
  M.ServerLogout(UserData);
  EXPECT_EQ(UserData, nullptr);
  bool Completed = false;
  M.ServerScheduledEvent("Nightly", Completed);
  EXPECT_TRUE(Completed);
  EXPECT_EQ(Calls, (std::vector<std::string>{"connect 127.0.0.1 encrypted", "login Admin same", "logout",
                                             "event Nightly"}));
  EXPECT_EQ(M.GetServerLogCount(), 3);
  const TDIRIDILogRecord Record = M.GetServerLogRecord(2);
  EXPECT_EQ(Record.Text, "entry 2");
  EXPECT_EQ(Record.ClientUser, "clerk");
  I.ApplyDefaults();
}


// Transaction and SQL trigger handlers that raise: 11315 and 11316 with
// the database's name and the handler's message; engine errors unchanged.
TEST_F(HookRelaysTest, TransactionAndSQLTriggerErrorsBecome11315And11316) {
  MakeItems();
  TDIRIDIEngineInstance& I = GetEngineInstance();
  I.Events.StartTransactionTrigger = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase* D, TStrings*) {
    EXPECT_EQ(D->DatabaseName(), u"Shop");
    throw std::runtime_error("no transactions today");
  };
  Db->Open();
  try {
    Db->StartTransaction();
    ADD_FAILURE();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11315);
    EXPECT_EQ(E.ErrorMessage(), "no transactions today");
  }
  I.Events.StartTransactionTrigger = nullptr;

  I.Events.SQLTrigger = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, TSQLStatementType Type,
                           const WideString& SQL, double, Integer Rows) {
    EXPECT_EQ(Type, stUpdate);
    EXPECT_EQ(Rows, 5);
    EXPECT_EQ(SQL.substr(0, 24), u"UPDATE Items SET Qty = 1");
    throw std::runtime_error("audited");
  };
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Shop");
  Q.SetSQL(u"UPDATE Items SET Qty = 1");
  try {
    Q.ExecSQL();
    ADD_FAILURE();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11316);
    EXPECT_EQ(E.ErrorMessage(), "audited");
  }
  I.Events.SQLTrigger = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, TSQLStatementType,
                           const WideString&, double, Integer) {
    TDIRIDILastError Context;
    Context.ErrorNumber = DIRIDI_RECLOCKFAILED;
    throw EDIRIDIEngineError(DIRIDI_RECLOCKFAILED, Context);
  };
  try {
    Q.ExecSQL();
    ADD_FAILURE();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_RECLOCKFAILED);
  }
  I.Events.SQLTrigger = nullptr;
}

// The engine is told whether any record or SQL trigger handler is assigned,
// however it was assigned, and fires those that are.
TEST_F(HookRelaysTest, AssignedTriggersAreWantedAndFired) {
  MakeItems();
  TDIRIDIEngineInstance& I = GetEngineInstance();
  TDIRIDIEngineManager& Engine = I.Handle();
  EXPECT_FALSE(Engine.RecordTriggersWanted());
  EXPECT_FALSE(Engine.SQLTriggerWanted());
  int Inserted = 0;
  int Statements = 0;
  I.Events.AfterInsertTrigger = [&](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, const WideString&,
                                    components::TDIRIDIRecord*) { ++Inserted; };
  EXPECT_TRUE(Engine.RecordTriggersWanted());
  EXPECT_FALSE(Engine.SQLTriggerWanted());
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Shop");
  Q.SetSQL(u"INSERT INTO Items (ID) VALUES (100)");
  Q.ExecSQL();
  EXPECT_EQ(Inserted, 1);

  // A whole set of events assigned at once, as ApplyDefaults does: the SQL
  // trigger is wanted and fired, the record triggers no more.
  TDIRIDIEngineEvents Other;
  Other.SQLTrigger = [&](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, TSQLStatementType, const WideString&,
                         double, Integer) { ++Statements; };
  I.Events = Other;
  EXPECT_FALSE(Engine.RecordTriggersWanted());
  EXPECT_TRUE(Engine.SQLTriggerWanted());
  Q.SetSQL(u"INSERT INTO Items (ID) VALUES (101)");
  Q.ExecSQL();
  EXPECT_EQ(Inserted, 1);
  EXPECT_EQ(Statements, 1);
  I.ApplyDefaults();  // keeps the SQL trigger
  EXPECT_TRUE(Engine.SQLTriggerWanted());
  Q.SetSQL(u"DELETE FROM Items WHERE ID = 101");
  Q.ExecSQL();
  EXPECT_EQ(Statements, 2);

  // Each record trigger alone makes them all wanted.
  I.Events.SQLTrigger = nullptr;
  EXPECT_FALSE(Engine.SQLTriggerWanted());
  for (TTriggerEvent* Event : {&I.Events.BeforeInsertTrigger, &I.Events.AfterInsertTrigger,
                               &I.Events.BeforeUpdateTrigger, &I.Events.AfterUpdateTrigger,
                               &I.Events.BeforeDeleteTrigger, &I.Events.AfterDeleteTrigger}) {
    *Event = [](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, const WideString&, components::TDIRIDIRecord*) {};
    EXPECT_TRUE(Engine.RecordTriggersWanted());
    *Event = nullptr;
    EXPECT_FALSE(Engine.RecordTriggersWanted());
  }
}

// An insert error handler that mends the record and asks for a retry: the
// insert goes through with the mended record.
TEST_F(HookRelaysTest, InsertErrorRetryKeepsTheHandlersChanges) {
  MakeItems();
  TDIRIDIEngineInstance& I = GetEngineInstance();
  Integer Calls = 0;
  I.Events.OnInsertError = [&](TEngineSender, TDIRIDISession*, TDIRIDIDatabase*, const WideString& Table,
                               components::TDIRIDIRecord* R, const std::exception&, TDataAction& Action) {
    ++Calls;
    EXPECT_EQ(Table, u"Items");
    R->SetFieldValues(u"ID", Variant(Integer{42}));
    Action = daRetry;
  };
  TDIRIDITable& T = NewTable();
  T.Open();
  T.Append();
  T.FieldByName(u"ID")->SetAsInteger(3);  // taken
  T.FieldByName(u"Name")->SetAsString(u"Figs");
  T.Post();
  I.Events.OnInsertError = nullptr;
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{1, 2, 3, 4, 5, 42}));
  T.Last();
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Figs");
}

}  // namespace
}  // namespace diridi
