// Drives a table component and a query component over a small database
// with random operations, as a program would (open and close, navigation,
// insert, edit, delete, post and cancel, bookmarks, filters, ranges,
// locate and lookup, cached updates applied or cancelled, transactions,
// queries and statements in SQL made from the input), locally and through
// a server that runs inside the fuzzing process. Whatever the order of the
// operations and the state they meet, each must do its work or raise the
// engine's error (an EDIRIDIException); nothing may crash, trip a
// sanitizer or leak.
//
// Every input starts from the same table "Items": 1 ID Integer (primary
// index), 2 Name String(20) (index "ByName", case-insensitive), 3 Amount
// BCD(2), 4 Qty SmallInt, 5 Notes Memo, five rows.
//
// Input: byte 0 bit 0 chooses the remote database (through the default
// session, remote, at the server on loopback) over the local one; then operations, each a byte (bits
// 0-4 the operation, bit 5 the query rather than the table, bits 6-7 a
// small argument) that takes the bytes it needs after it.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/session/database.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/query/query.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/components/testing/dataset_remote_session.h"
#include "engine/components/testing/items_table.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "fuzz/server_fuzz_support.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/field.h"

using namespace diridi;

namespace {

// The component layer of the process: the global engine as a server with
// the database "Shop" whose default session logs in to it as the dataset
// tests' remote form does (testing/dataset_remote_session.h), a local session
// "Local" beside it, and a database component on each.
struct TComponentWorld {
  std::unique_ptr<testing::TDataSetRemoteSession> Served;
  std::unique_ptr<TDIRIDISession> LocalSession;
  std::unique_ptr<TDIRIDIDatabase> LocalDb;
  std::unique_ptr<TDIRIDIDatabase> RemoteDb;

  TComponentWorld() {
    const std::string Scratch = fuzzing::ProcessScratchDirectory("diridi-component-fuzz");
    std::filesystem::create_directories(Scratch + "/local");
    std::filesystem::create_directories(Scratch + "/served");
    InitializeComponents();
    Served = std::make_unique<testing::TDataSetRemoteSession>(Scratch + "/served");
    LocalSession = std::make_unique<TDIRIDISession>(nullptr);
    LocalSession->SetSessionName(u"Local");
    LocalDb = std::make_unique<TDIRIDIDatabase>(nullptr);
    LocalDb->SetSessionName(u"Local");
    LocalDb->SetDatabaseName(u"LocalShop");
    LocalDb->SetDirectory(ToWide(OSPathToEnginePath(Scratch + "/local")));
    RemoteDb = std::make_unique<TDIRIDIDatabase>(nullptr);
    RemoteDb->SetDatabaseName(u"RemoteShop");
    RemoteDb->SetRemoteDatabase(u"Shop");
  }
};

TComponentWorld& World() {
  static TComponentWorld* Instance = new TComponentWorld;
  return *Instance;
}

// The input's bytes, read one after the other; zeros once they run out.
struct TReader {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Pos = 0;
  bool More() const { return Pos < Size; }
  Byte Next() { return Pos < Size ? Data[Pos++] : 0; }
  template <std::size_t N>
  const char16_t* Pick(const char16_t* const (&List)[N]) {
    return List[Next() % N];
  }
};

const char16_t* const kFields[] = {u"ID", u"Name", u"Amount", u"Qty", u"Notes"};
const char16_t* const kTexts[] = {u"Apple", u"bread", u"B", u"", u"Zucchini and more beyond twenty", u"0"};
const char16_t* const kColumns[] = {u"*", u"ID, Name", u"Name, Amount * 2 AS Twice", u"COUNT(*) AS N",
                                    u"MAX(Amount) AS Top, MIN(Name) AS Least", u"DISTINCT Qty", u"ID, UPPER(Name) AS Up",
                                    u"Notes, ID"};
const char16_t* const kOperators[] = {u" = ", u" <> ", u" < ", u" >= "};
const char16_t* const kConstants[] = {u"1", u"3", u"'Bread'", u"2.5", u"NULL", u"-7", u"'B'", u"Qty"};

// A condition of one to three comparisons.
WideString Condition(TReader& In) {
  WideString Text;
  const Integer Terms = 1 + In.Next() % 3;
  for (Integer I = 0; I < Terms; ++I) {
    if (I > 0) Text += (In.Next() & 1) != 0 ? u" AND " : u" OR ";
    const char16_t* Field = In.Pick(kFields);
    if ((In.Next() & 7) == 0) {
      Text += WideString(Field) + u" IS NULL";
    } else {
      Text += WideString(Field) + In.Pick(kOperators) + In.Pick(kConstants);
    }
  }
  return Text;
}

// Raw bytes of the input as text, for what the grammar does not make.
WideString RawText(TReader& In) {
  const std::size_t Length = In.Next() % 24;
  std::string Text;
  for (std::size_t I = 0; I < Length && In.More(); ++I) Text += static_cast<char>(In.Next());
  return ToWide(Text);
}

WideString SelectText(TReader& In) {
  WideString Text = WideString(u"SELECT ") + In.Pick(kColumns) + u" FROM Items";
  const Byte Shape = In.Next();
  if ((Shape & 1) != 0) Text += u" WHERE " + Condition(In);
  if ((Shape & 2) != 0) Text += WideString(u" ORDER BY ") + In.Pick(kFields) + ((Shape & 4) != 0 ? u" DESC" : u"");
  if ((Shape & 24) == 8) Text += u" UNION SELECT ID, Name FROM Items WHERE ID > 2";
  if ((Shape & 24) == 16) Text = RawText(In);
  return Text;
}

WideString StatementText(TReader& In) {
  switch (In.Next() % 5) {
    case 0: return u"UPDATE Items SET Qty = Qty + 1 WHERE " + Condition(In);
    case 1: return u"DELETE FROM Items WHERE " + Condition(In);
    case 2:
      return u"INSERT INTO Items (ID, Name, Amount) VALUES (" + ToWide(std::to_string(In.Next() % 12)) + u", '" +
             In.Pick(kTexts) + u"', " + In.Pick(kConstants) + u")";
    case 3: return WideString(u"UPDATE Items SET Notes = ") + In.Pick(kConstants) + u", Name = Name + 'x'";
    default: return RawText(In);
  }
}

Variant Value(TReader& In) {
  const Byte Kind = In.Next();
  switch (Kind % 5) {
    case 0: return Variant(static_cast<Integer>(static_cast<std::int8_t>(In.Next())));
    case 1: return Variant(WideString(In.Pick(kTexts)));
    case 2: return Variant(static_cast<double>(static_cast<std::int8_t>(In.Next())) / 4);
    case 3: return Variant::Null();
    default: return Variant(ToWide(std::to_string(In.Next() % 9)));
  }
}

// A dataset on Db: in its session, by its name.
void Bind(TDIRIDIDBDataSet& D, TDIRIDIDatabase& Db) {
  D.SetSessionName(Db.SessionName());
  D.SetDatabaseName(Db.DatabaseName());
}

void MakeItems(TDIRIDIDatabase& Db) {
  TDIRIDITable T(nullptr);
  Bind(T, Db);
  T.SetTableName(u"Items");
  if (T.Exists()) T.DeleteTable();
  testing::DefineItems(T);
  T.CreateTable();
  T.Open();
  const char16_t* const Names[] = {u"Apple", u"Bread", u"Cheese", u"Dates", u"Eggs"};
  for (Integer Id = 1; Id <= 5; ++Id) {
    T.Append();
    T.FieldByName(u"ID")->SetAsInteger(Id);
    T.FieldByName(u"Name")->SetAsString(Names[Id - 1]);
    T.FieldByName(u"Amount")->SetAsFloat(Id * 1.25);
    T.FieldByName(u"Qty")->SetAsInteger(Id % 3);
    if (Id % 2 == 1) T.FieldByName(u"Notes")->SetAsString(u"note " + ToWide(std::to_string(Id)));
    T.Post();
  }
  T.Close();
}

// Reads every field of the current record and the record count.
void ReadRecord(TDIRIDIDataSet& D) {
  if (!D.Active()) return;
  volatile std::size_t Length = 0;
  for (Integer I = 0; I < D.Fields().Count(); ++I) Length = Length + D.Fields()[I]->AsString().size();
  (void)D.RecordCount();
}

struct TRun {
  TDIRIDIDatabase& Db;
  TDIRIDITable Table{nullptr};
  TDIRIDIQuery Query{nullptr};
  TBookmark Saved[2];

  explicit TRun(TDIRIDIDatabase& Database) : Db(Database) {
    Bind(Table, Db);
    Table.SetTableName(u"Items");
    Bind(Query, Db);
    Query.SetSQL(u"SELECT * FROM Items");
  }
  ~TRun() {
    for (TDIRIDIDataSet* D : {static_cast<TDIRIDIDataSet*>(&Table), static_cast<TDIRIDIDataSet*>(&Query)}) {
      try {
        D->Close();
      } catch (const EDIRIDIException&) {
      }
    }
    try {
      if (Db.Connected() && Db.InTransaction()) Db.Rollback();
    } catch (const EDIRIDIException&) {
    }
  }

  void Step(TReader& In) {
    const Byte Op = In.Next();
    const bool OnQuery = (Op & 32) != 0;
    const Byte Small = static_cast<Byte>(Op >> 6);
    TDIRIDIDataSet& D = OnQuery ? static_cast<TDIRIDIDataSet&>(Query) : static_cast<TDIRIDIDataSet&>(Table);
    switch (Op & 31) {
      case 0: D.Open(); break;
      case 1: D.Close(); break;
      case 2: D.First(); break;
      case 3: D.Last(); break;
      case 4: D.Next(); break;
      case 5: D.Prior(); break;
      case 6: D.MoveBy(static_cast<std::int8_t>(In.Next()) % 8); break;
      case 7: D.Insert(); break;
      case 8: D.Append(); break;
      case 9: D.Edit(); break;
      case 10: {
        const char16_t* Field = In.Pick(kFields);
        const Variant V = Value(In);
        if (TField* F = D.FieldByName(Field)) F->SetValue(V);
        break;
      }
      case 11: D.Post(); break;
      case 12: D.Cancel(); break;
      case 13: D.Delete(); break;
      case 14: D.Refresh(); break;
      case 15: Saved[Small & 1] = D.GetBookmark(); break;
      case 16: D.GotoBookmark(Saved[Small & 1]); break;
      case 17: ReadRecord(D); break;
      case 18: {
        const char16_t* Field = In.Pick(kFields);
        const Variant V = Value(In);
        TLocateOptions Options;
        if ((Small & 1) != 0) Options.Include(loCaseInsensitive);
        if ((Small & 2) != 0) Options.Include(loPartialKey);
        (void)D.Locate(Field, V, Options);
        break;
      }
      case 19: {
        const char16_t* Field = In.Pick(kFields);
        const Variant V = Value(In);
        (void)D.Lookup(Field, V, In.Pick(kFields));
        break;
      }
      case 20: D.SetFilter((Small & 1) != 0 ? RawText(In) : Condition(In)); [[fallthrough]];
      case 21: D.SetFiltered((Op & 31) == 20); break;
      case 22: D.BeginCachedUpdates(); break;
      case 23: D.ApplyCachedUpdates(); break;
      case 24: D.CancelCachedUpdates(); break;
      case 25:
        if (OnQuery) {
          Query.SetRequestLive(!Query.RequestLive());
        } else {
          Table.SetIndexName((Small & 1) != 0 ? u"ByName" : u"");
        }
        break;
      case 26:
        if (OnQuery) {
          Query.SetSQL(SelectText(In));
        } else {
          Table.SetRange({Value(In)}, {Value(In)});
        }
        break;
      case 27:
        if (OnQuery) {
          TDIRIDIQuery Statement(nullptr);
          Bind(Statement, Db);
          Statement.SetSQL(StatementText(In));
          Statement.ExecSQL();
        } else {
          Table.CancelRange();
        }
        break;
      case 28:
        if (OnQuery) {
          Query.SetMaxRowCount(static_cast<Integer>(Small) - 1);
        } else {
          (void)Table.FindKey({Value(In)});
        }
        break;
      case 29: Db.StartTransaction(); break;
      case 30: Db.Commit(); break;
      default: Db.Rollback(); break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  TComponentWorld& W = World();
  TDIRIDIDatabase& Db = (Data[0] & 1) != 0 ? *W.RemoteDb : *W.LocalDb;
  try {
    MakeItems(Db);
  } catch (const EDIRIDIException& Error) {
    // A database that cannot make its table is a finding of its own.
    std::fprintf(stderr, "component_dataset_fuzz: no table \"Items\": %s\n", Error.what());
    std::abort();
  }
  TReader In{Data + 1, Size - 1};
  TRun Run(Db);
  for (Integer Steps = 0; In.More() && Steps < 64; ++Steps) {
    try {
      Run.Step(In);
    } catch (const EDIRIDIException&) {
    }
  }
  return 0;
}
