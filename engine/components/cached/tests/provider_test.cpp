/*
 * Exercises the PS methods through which a provider resolves changes against tables and queries,
 * together with the update objects they hand a change to. A test usually fills "Items", calls a PS
 * method on one table and then reads the outcome back through a second table, so the check does
 * not depend on the first one's cursor. Changes come from "Changes", a small table whose record is
 * left in edit so that old and new values both exist. Several tests also compare Database() before
 * and after a call, because a PS call must take the database for its own work and give it back on
 * success and on failure.
 */
#include <gtest/gtest.h>

#include "engine/components/cached/update_object.h"
#include "engine/components/query/query.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/params.h"

namespace diridi {
namespace {

using testing::ErrorOf;

// Adds a read-back helper and a delta builder to the dataset fixture. The expected values below
// rest on five Items records, among them 2 named Bread and 5 named Eggs.
class ProviderTest : public testing::DataSetFixture {
 protected:
  WideString NameOf(Integer Id) {
    TDIRIDITable& Other = NewTable();
    Other.Open();
    WideString R = Other.Locate(u"ID", Variant(Id), {}) ? Other.FieldByName(u"Name")->AsString() : u"<none>";
    Other.Close();
    return R;
  }
  // "Changes": one row (ID, Name) = (2, Bread) in edit with Name := NewName,
  // the delta a provider would hand over for record 2 of "Items".
  TDIRIDITable& MakeDelta(const WideString& NewName) {
    TDIRIDITable& D = NewTable(u"Changes");
    D.TableFieldDefs().Add(u"ID", ftInteger, 0, true);
    D.TableFieldDefs().Add(u"Name", ftString, 20);
    D.IndexDefs().Add(u"", u"ID", {ixPrimary, ixUnique});
    D.CreateTable();
    D.Open();
    D.Append();
    D.FieldByName(u"ID")->SetAsInteger(2);
    D.FieldByName(u"Name")->SetAsString(u"Bread");
    // Posting before the edit is what makes Bread the old value. Without it the record would still
    // be an insert, and :OLD_Name would have no stored value to match.
    D.Post();
    D.Edit();
    D.FieldByName(u"Name")->SetAsString(NewName);
    // The record is still in edit here, as the old and new values can only differ during one.
    // Tests that use the delta end with Cancel.
    return D;
  }
};

TEST_F(ProviderTest, EngineErrorsBecomeUpdateErrorsWithTheirContext) {
  TDIRIDILastError Context;
  Context.Message = "changed";
  const EDIRIDIEngineError Engine(DIRIDI_KEYORRECDELETED, Context);
  TDIRIDITable& T = NewTable();
  // With no previous exception given, PreviousError is 0. The second call below passes First and
  // so gets First's error code, which is how a chain of failures stays connected.
  std::unique_ptr<EUpdateError> First = T.PSGetUpdateException(Engine, nullptr);
  EXPECT_EQ(First->Context(), "8705");  // 8708 with its low byte 1
  EXPECT_EQ(First->ErrorCode(), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(First->PreviousError(), 0);
  EXPECT_STREQ(First->what(), Engine.what());
  try {
    // The engine exception itself must survive inside the update error. Rethrowing shows its real
    // type: anything but EDIRIDIEngineError would escape the catch and fail the test.
    std::rethrow_exception(First->OriginalException());
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_KEYORRECDELETED);
  }
  const EDIRIDIEngineError Key(DIRIDI_KEYVIOL, Context);
  std::unique_ptr<EUpdateError> Second = T.PSGetUpdateException(Key, First.get());
  // The same rule as above, now for a key violation: 9729 is 0x2601, high byte 0x26 with low byte
  // 1.
  EXPECT_EQ(Second->Context(), "9729");
  EXPECT_EQ(Second->PreviousError(), DIRIDI_KEYORRECDELETED);
  // Another exception is the platform's.
  std::unique_ptr<EUpdateError> Other = T.PSGetUpdateException(std::runtime_error("odd"), First.get());
  // An exception that carries no engine code gets code 0 and an empty context, yet still links to
  // the error before it.
  EXPECT_EQ(Other->ErrorCode(), 0);
  EXPECT_EQ(Other->Context(), "");
  EXPECT_EQ(Other->PreviousError(), DIRIDI_KEYORRECDELETED);
  EXPECT_TRUE(T.PSIsSQLSupported());
  EXPECT_FALSE(T.PSIsSQLBased());
  EXPECT_EQ(T.PSGetQuoteChar(), u"\"");
}

TEST_F(ProviderTest, TransactionsHoldTheDatabaseAndLetItGoAlsoOnFailure) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  // T is never opened in this test, so whatever database it holds comes from the provider calls
  // alone.
  EXPECT_FALSE(T.PSInTransaction());
  T.PSStartTransaction();
  EXPECT_TRUE(T.PSInTransaction());
  EXPECT_TRUE(Db->InTransaction());
  ASSERT_NE(T.Database(), nullptr);  // held by the provider's use alone
  // The statement runs inside the transaction already started and returns the rows changed, here
  // the single record 2.
  EXPECT_EQ(T.PSExecuteStatement(u"UPDATE Items SET Name = 'Bun' WHERE ID = 2", nullptr, nullptr), 1);
  // False rolls back: the update is undone, so record 2 reads Bread again, and the hold on the
  // database ends with the transaction.
  T.PSEndTransaction(false);
  EXPECT_FALSE(T.PSInTransaction());
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_EQ(NameOf(2), u"Bread");

  T.PSStartTransaction();
  T.PSExecuteStatement(u"UPDATE Items SET Name = 'Bun' WHERE ID = 2", nullptr, nullptr);
  // True commits, so the same update is now visible to another table.
  T.PSEndTransaction(true);
  EXPECT_EQ(NameOf(2), u"Bun");
  EXPECT_EQ(T.Database(), nullptr);

  // Ending what never started fails and still lets the database go.
  T.SetDatabaseUse(dbProviderTransaction, true);
  EXPECT_EQ(ErrorOf([&] { T.PSEndTransaction(true); }), "Database 'Shop' has no active transaction");
  EXPECT_EQ(T.Database(), nullptr);
  // A transaction that cannot start does too.
  TDIRIDITable& First = NewTable();
  TDIRIDITable& Second = NewTable();
  First.PSStartTransaction();
  // First's transaction is still active on the shared database, so Second's start must fail, and
  // the hold Second took for the attempt must be gone afterwards.
  EXPECT_NE(ErrorOf([&] { Second.PSStartTransaction(); }), "");
  EXPECT_EQ(Second.Database(), nullptr);
  First.PSEndTransaction(false);
}

TEST_F(ProviderTest, StatementsRunWithParametersAndHandOverTheirResult) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  TParams Params;
  Params.CreateParam(ftString, u"N")->SetValue(Variant(WideString(u"Rye")));
  Params.CreateParam(ftInteger, u"K")->SetValue(Variant(Integer(2)));
  // Values are matched to :N and :K by name. ID >= 2 covers records 2 to 5, hence 4 rows.
  EXPECT_EQ(T.PSExecuteStatement(u"UPDATE Items SET Name = :N WHERE ID >= :K", &Params, nullptr), 4);
  EXPECT_EQ(T.Database(), nullptr);
  EXPECT_EQ(NameOf(5), u"Rye");

  std::unique_ptr<TDataSet> Result;
  // The same parameter list serves a statement that uses only :K; the unused N does no harm. ID <
  // 2 leaves record 1.
  T.PSExecuteStatement(u"SELECT ID FROM Items WHERE ID < :K", &Params, &Result);
  // A result pointer makes the call hand over an open dataset that the caller owns. It is reset
  // before T is used further.
  ASSERT_NE(Result, nullptr);
  ASSERT_TRUE(Result->Active());
  EXPECT_EQ(Ids(*Result), (std::vector<Integer>{1}));
  Result.reset();

  // The reason is put back as it was: an open table keeps its database.
  T.Open();
  TDIRIDIDatabase* Held = T.Database();
  // The statement fails while T is open for its own reasons. Only the hold taken for the statement
  // may be dropped, so Database() must be the same object as before and become null only once T is
  // closed.
  EXPECT_NE(ErrorOf([&] { T.PSExecuteStatement(u"UPDATE Nowhere SET X = 1", nullptr, nullptr); }), "");
  EXPECT_EQ(T.Database(), Held);
  T.Close();
  EXPECT_EQ(T.Database(), nullptr);
}

TEST_F(ProviderTest, UpdateRecordAsksOnUpdateRecordFirst) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  TDIRIDITable& Delta = MakeDelta(u"Baguette");
  // False means the change was not resolved here and is left to the provider; it is no error.
  EXPECT_FALSE(T.PSUpdateRecord(ukModify, &Delta));  // no handler, no update object
  std::vector<std::pair<TDataSet*, TUpdateKind>> Calls;
  // The handler reads Answer at the time of each call, so changing it between calls changes the
  // reply without installing a new handler.
  TUpdateAction Answer = uaApplied;
  T.OnUpdateRecord = [&](TDataSet* D, TUpdateKind Kind, TUpdateAction& Action) {
    // Action arrives as uaFail, so a handler has to choose another answer explicitly to count as
    // having applied the change.
    EXPECT_EQ(Action, uaFail);
    Calls.emplace_back(D, Kind);
    Action = Answer;
  };
  EXPECT_TRUE(T.PSUpdateRecord(ukDelete, &Delta));
  Answer = uaSkip;
  // uaSkip counts as unresolved and gives false, while uaApplied above gave true.
  EXPECT_FALSE(T.PSUpdateRecord(ukInsert, &Delta));
  // The handler gets the delta itself, not the table whose method was called, along with the kind
  // that was asked for.
  EXPECT_EQ(Calls, (std::vector<std::pair<TDataSet*, TUpdateKind>>{{&Delta, ukDelete}, {&Delta, ukInsert}}));
  Delta.Cancel();
}

TEST_F(ProviderTest, StatementUpdateObjectTakesOldAndNewValues) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  TDIRIDISQLUpdateObject Update(nullptr);
  T.SetUpdateObject(&Update);
  // The WHERE clause compares the old name as well as the key, so the statement touches the record
  // only while it still holds what the change started from.
  Update.ModifySQL().SetText(u"UPDATE Items SET Name = :Name WHERE ID = :OLD_ID AND Name = :OLD_Name");
  Update.DeleteSQL().SetText(u"DELETE FROM Items WHERE ID = :OLD_ID");
  TDIRIDITable& Delta = MakeDelta(u"Baguette");
  bool Asked = false;
  T.OnUpdateRecord = [&](TDataSet*, TUpdateKind, TUpdateAction&) { Asked = true; };  // leaves it to the statement

  // The handler leaves Action at uaFail, so the update object gets its turn and runs with OLD_ID =
  // 2, OLD_Name = Bread and Name = Baguette.
  EXPECT_TRUE(T.PSUpdateRecord(ukModify, &Delta));
  EXPECT_TRUE(Asked);
  EXPECT_EQ(NameOf(2), u"Baguette");
  // The same change again finds "Bread" gone.
  EXPECT_EQ(ErrorOf([&] { T.PSUpdateRecord(ukModify, &Delta); }), "Record not found or changed by another user");
  EXPECT_EQ(T.Database(), nullptr);
  // No statement for the kind: the provider resolves it.
  EXPECT_FALSE(T.PSUpdateRecord(ukInsert, &Delta));
  // Called directly, Apply treats a missing statement as an error, whereas PSUpdateRecord answered
  // the same situation with false.
  EXPECT_EQ(ErrorOf([&] { Update.Apply(ukInsert, Delta); }), "No SQL statement available");
  Delta.Cancel();

  // Apply and ExecSQL: the delete by the dataset's own current record.
  T.Open();
  ASSERT_TRUE(T.Locate(u"ID", Variant(4), {}));
  // ExecSQL uses the linked table as its own delta. T is browsing, not editing, so :OLD_ID takes
  // the value shown, 4.
  Update.ExecSQL(ukDelete);
  EXPECT_EQ(NameOf(4), u"<none>");
  // Record 4 is already deleted, so the repeated statement changes no row.
  EXPECT_EQ(ErrorOf([&] { Update.ExecSQL(ukDelete); }), "Record not found or changed by another user");
  T.Close();
}

TEST_F(ProviderTest, UpdateParametersFromTheDelta) {
  MakeItems();
  TDIRIDITable& Delta = MakeDelta(u"Baguette");
  TParams Params;
  // Mixes the cases of the name lookup: a repeat in other letter case, a lower-case old_ prefix
  // and a name without a field.
  FillUpdateParams(u"UPDATE X SET Name = :Name, N2 = :name WHERE ID = :old_id AND Q = :Nothing", Delta, Params);
  ASSERT_EQ(Params.Count(), 3);  // a repeated name is one parameter
  EXPECT_EQ(Params.ParamByName(u"Name")->Value().AsWideString(), u"Baguette");
  EXPECT_EQ(Params.ParamByName(u"OLD_ID")->Value().AsInteger(), 2);
  EXPECT_EQ(Params.ParamByName(u"OLD_ID")->DataType(), ftInteger);
  // A parameter without a matching field is still created, so the statement's parameters are
  // complete, but it stays unbound.
  EXPECT_FALSE(Params.ParamByName(u"Nothing")->Bound());
  Delta.Cancel();
}

TEST_F(ProviderTest, UpdateObjectServesOneDatasetAtATime) {
  MakeItems();
  auto A = std::make_unique<TDIRIDITable>(nullptr);
  auto B = std::make_unique<TDIRIDITable>(nullptr);
  auto U = std::make_unique<TDIRIDISQLUpdateObject>(nullptr);
  A->SetUpdateObject(U.get());
  EXPECT_EQ(U->GetDataSet(), A.get());
  // The object has one link, so both ends must move together: A loses its object and U names B.
  B->SetUpdateObject(U.get());  // taken from A
  EXPECT_EQ(A->UpdateObject(), nullptr);
  EXPECT_EQ(B->UpdateObject(), U.get());
  EXPECT_EQ(U->GetDataSet(), B.get());
  B->SetUpdateObject(U.get());  // unchanged: nothing
  EXPECT_EQ(U->GetDataSet(), B.get());
  B.reset();  // a dataset that goes unlinks its object
  EXPECT_EQ(U->GetDataSet(), nullptr);
  A->SetUpdateObject(U.get());
  U.reset();  // and an object that goes leaves its dataset without one
  EXPECT_EQ(A->UpdateObject(), nullptr);
  // Any kind of update object, also one that does not unlink itself.
  struct TPlainUpdate : TDIRIDIDataSetUpdateObject {
    TPlainUpdate() : TDIRIDIDataSetUpdateObject(nullptr) {}
    TDIRIDIDataSet* GetDataSet() const override { return Linked; }
    void SetDataSet(TDIRIDIDataSet* Value) override { Linked = Value; }
    void Apply(TUpdateKind, TDataSet&) override {}
    TDIRIDIDataSet* Linked = nullptr;
  };
  auto Plain = std::make_unique<TPlainUpdate>();
  A->SetUpdateObject(Plain.get());
  EXPECT_EQ(Plain->Linked, A.get());
  Plain.reset();
  EXPECT_EQ(A->UpdateObject(), nullptr);
  // Never linked, so ExecSQL has no database to run on and must raise an error instead of
  // returning quietly.
  auto Lone = std::make_unique<TDIRIDISQLUpdateObject>(nullptr);
  EXPECT_EQ(ErrorOf([&] { Lone->ExecSQL(ukModify); }), "No dataset is linked to the update object");
}

TEST_F(ProviderTest, TableOrderIndexesAndKeyFields) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  T.Open();
  struct TCase {
    const char16_t* IndexName;
    const char16_t* IndexFieldNames;
    const char16_t* Fields;
  };
  // Three ways to choose an order: no index set, which falls to the primary one on ID, an index by
  // name, and an index by its fields.
  for (const TCase& Case : {TCase{u"", u"", u"ID"}, TCase{u"ByName", u"", u"Name"}, TCase{u"", u"Name", u"Name"}}) {
    T.SetIndexName(Case.IndexName);
    // Skipped for an empty list, so that the index name set just before stays the last choice
    // made.
    if (*Case.IndexFieldNames != 0) T.SetIndexFieldNames(Case.IndexFieldNames);
    std::optional<TIndexDescription> Order = T.PSGetDefaultOrder();
    ASSERT_TRUE(Order.has_value());
    EXPECT_EQ(Order->Fields, Case.Fields);
  }
  T.SetIndexName(u"");
  // An empty option set does not filter and returns both indexes; a given option narrows the list
  // to those that have it.
  EXPECT_EQ(T.PSGetIndexDefs({}).size(), 2u);
  const std::vector<TIndexDescription> Primary = T.PSGetIndexDefs({ixPrimary});
  ASSERT_EQ(Primary.size(), 1u);
  EXPECT_EQ(Primary[0].Fields, u"ID");
  EXPECT_EQ(T.PSGetIndexDefs({ixCaseInsensitive}).front().Name, u"ByName");
  EXPECT_EQ(T.PSGetKeyFields(), u"ID");
  EXPECT_EQ(T.PSGetTableName(), u"Items");
  T.Close();

  // Without a primary index the first unique one orders and keys.
  TDIRIDITable& U = NewTable(u"Loose");
  U.TableFieldDefs().Add(u"Code", ftString, 10);
  U.TableFieldDefs().Add(u"Label", ftString, 10);
  // The index that is not unique is added first, so ByCode can only be picked for being unique and
  // not for its place in the list.
  U.IndexDefs().Add(u"ByLabel", u"Label", {});
  U.IndexDefs().Add(u"ByCode", u"Code", {ixUnique});
  U.CreateTable();
  U.Open();
  EXPECT_EQ(U.PSGetDefaultOrder()->Name, u"ByCode");
  EXPECT_EQ(U.PSGetKeyFields(), u"Code");
  U.Close();
  // No table: no key fields.
  TDIRIDITable& Missing = NewTable(u"Missing");
  EXPECT_EQ(Missing.PSGetKeyFields(), u"");
  // An empty command text leaves the table name alone; only a text with content replaces it.
  Missing.PSSetCommandText(u"");
  EXPECT_EQ(Missing.TableName(), u"Missing");
  Missing.PSSetCommandText(u"Items");
  EXPECT_EQ(Missing.PSGetTableName(), u"Items");
}

TEST_F(ProviderTest, TableParametersSetARange) {
  MakeItems();
  TDIRIDITable& T = NewTable();
  TParams Params;
  Params.CreateParam(ftInteger, u"ID")->SetValue(Variant(Integer(3)));
  // A parameter named after a field limits the table to records with that value: ID 3 leaves one
  // record.
  T.PSSetParams(&Params);  // opens
  ASSERT_TRUE(T.Active());
  EXPECT_EQ(Ids(T), (std::vector<Integer>{3}));
  // An unnamed parameter is the index field of its position.
  T.SetIndexName(u"ByName");
  TParams Unnamed;
  // With ByName active, the first unnamed parameter stands for Name, and Eggs finds record 5.
  Unnamed.CreateParam(ftString, u"")->SetValue(Variant(WideString(u"Eggs")));
  T.PSSetParams(&Unnamed);
  EXPECT_EQ(Ids(T), (std::vector<Integer>{5}));
  // Null parameters drop the range, and all five records show again.
  T.PSSetParams(nullptr);
  EXPECT_FALSE(T.Ranged());
  EXPECT_EQ(Ids(T).size(), 5u);
  TParams Unknown;
  Unknown.CreateParam(ftInteger, u"Nope")->SetValue(Variant(Integer(1)));
  EXPECT_EQ(ErrorOf([&] { T.PSSetParams(&Unknown); }), "Field 'Nope' not found");
  T.Cancel();
  T.Close();
}

TEST_F(ProviderTest, QueryOrderParametersTableAndText) {
  MakeItems();
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Shop");
  Q.SetSQL(u"SELECT ID, Name FROM Items WHERE ID > :Low ORDER BY Name DESC, 1");
  Q.ParamByName(u"Low")->SetAsInteger(1);
  Q.Open();
  std::optional<TIndexDescription> Order = Q.PSGetDefaultOrder();
  ASSERT_TRUE(Order.has_value());
  // The sort term 1 is a column position and resolves to ID, so Name DESC, 1 becomes Name;ID. Only
  // Name is listed as descending.
  EXPECT_EQ(Order->Fields, u"Name;ID");
  EXPECT_EQ(Order->DescFields, u"Name");
  EXPECT_EQ(Q.PSGetTableName(), u"Items");
  const TParams* Got = Q.PSGetParams();
  ASSERT_EQ(Got->Count(), 1);
  EXPECT_EQ(Got->Items(0)->Name(), u"Low");
  EXPECT_EQ(Got->Items(0)->Value().AsInteger(), 1);

  TParams Values;
  Values.CreateParam(ftInteger, u"Low")->SetValue(Variant(Integer(3)));
  // New values take effect at the next Open: Low = 3 leaves records 4 and 5, and the descending
  // name order puts 5 first.
  Q.PSSetParams(&Values);
  EXPECT_FALSE(Q.Active());  // closed for the new values
  Q.Open();
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{5, 4}));
  Q.Close();

  Q.PSSetCommandText(u"");
  Q.PSSetCommandText(u"UPDATE Items SET Qty = 7");
  // The text is kept as a list of lines, so it reads back with a line end that the assigned string
  // did not have.
  EXPECT_EQ(Q.SQL().Text(), u"UPDATE Items SET Qty = 7\r\n");
  Q.PSExecute();
  EXPECT_EQ(Q.RowsAffected(), 5);
  // A column that is no field of the result, a position beyond them, or no
  // ORDER BY: no order.
  Q.SetSQL(u"SELECT ID FROM Items");
  Q.Open();
  EXPECT_FALSE(Q.PSGetDefaultOrder().has_value());
  EXPECT_FALSE(GetIndexForOrderBy(u"SELECT ID FROM Items ORDER BY Amount", Q).has_value());
  EXPECT_FALSE(GetIndexForOrderBy(u"SELECT ID FROM Items ORDER BY 2", Q).has_value());
  // A table prefix and a NOCASE suffix do not keep a term from resolving to its field.
  EXPECT_EQ(GetIndexForOrderBy(u"SELECT ID FROM Items ORDER BY Items.ID NOCASE", Q)->Fields, u"ID");
  Q.Close();
  Q.SetSQL(u"SELECT ID FROM Items, Items I2 WHERE I2.ID = Items.ID");
  // With two tables in the FROM clause there is no single table to update, so the name is empty.
  EXPECT_EQ(Q.PSGetTableName(), u"");
}

}  // namespace
}  // namespace diridi
