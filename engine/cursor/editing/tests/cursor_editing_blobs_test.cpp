// Record changes of a table with blobs and a full-text index: the blobs
// written back with the record, the words following the title and the
// memo, and a change that fails after its blobs were written taken back
// whole, the blobs still waiting to be written by the next attempt.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::BeginEdit;
using testing::HasTextKey;
using testing::kDocNotes;
using testing::kDocPicture;
using testing::NewDoc;
using testing::OpenDocs;
using testing::ReadBlob;
using testing::ReadDoc;
using testing::TDocRecord;
using testing::TTestDatabase;
using testing::WriteBlob;
using testing::kDocTitle;

// Throws from the after triggers while armed.
struct TFailingAfter {
  bool Armed = false;
  int Retries = 0;  // error-hook answers of 2 still to give
};

void FailAfter(void* ClientData, Byte Type, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*,
               Integer, Byte*, Byte*) {
  auto& State = *static_cast<TFailingAfter*>(ClientData);
  if (State.Armed && (Type == 1 || Type == 3 || Type == 5)) {
    State.Armed = false;
    throw std::runtime_error("after trigger");
  }
}

void RetryOnce(void* ClientData, Byte, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*, Integer,
               Byte*, const std::exception_ptr&, Byte& Response) {
  auto& State = *static_cast<TFailingAfter*>(ClientData);
  if (State.Retries > 0) {
    --State.Retries;
    Response = 2;
  }
}

class CursorEditingBlobsTest : public ::testing::Test {
 protected:
  CursorEditingBlobsTest() : Db(false), Cursor(OpenDocs(Db.Database(), true)) {
    Db.Engine().Hooks().SetTriggerCallback(&Failing, FailAfter);
    Db.Engine().Hooks().SetErrorCallback(&Failing, RetryOnce);
  }

  Integer Append(TDocRecord& Record) {
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
    return Cursor.PhysicalRecordNumber();
  }
  Integer IDOf(Integer Number) { return TDIRIDICursor::GetRecordID(ReadDoc(Cursor, Number).data()); }
  AnsiString Files() { return Db.FileDigest("docs.dat") + Db.FileDigest("docs.idx") + Db.FileDigest("docs.blb"); }

  TTestDatabase Db;
  TDIRIDICursor& Cursor;
  TFailingAfter Failing;
};

TEST_F(CursorEditingBlobsTest, BlobsAndWordsFollowEachChange) {
  TDocRecord Doc = NewDoc(Cursor, "alpha title");
  WriteBlob(Cursor, Doc, kDocNotes, "first memo words");
  WriteBlob(Cursor, Doc, kDocPicture, std::string(3000, 'p'));
  const Integer N = Append(Doc);
  const Integer ID = IDOf(N);
  TDocRecord Stored = ReadDoc(Cursor, N);
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "first memo words");
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocPicture), std::string(3000, 'p'));
  EXPECT_TRUE(HasTextKey(Cursor, kDocTitle, "ALPHA", ID, N));
  EXPECT_TRUE(HasTextKey(Cursor, kDocNotes, "MEMO", ID, N));

  BeginEdit(Cursor, N, true);
  TDocRecord Changed = ReadDoc(Cursor, N);
  testing::SetTitle(Cursor, Changed, "beta title");
  WriteBlob(Cursor, Changed, kDocNotes, "second note");
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  Stored = ReadDoc(Cursor, N);
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "second note");
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocPicture), std::string(3000, 'p'));
  EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, "ALPHA", ID, N));
  EXPECT_TRUE(HasTextKey(Cursor, kDocTitle, "BETA", ID, N));
  EXPECT_FALSE(HasTextKey(Cursor, kDocNotes, "MEMO", ID, N));
  EXPECT_TRUE(HasTextKey(Cursor, kDocNotes, "SECOND", ID, N));

  Cursor.SetCurrentRecord(N);
  TDocRecord Copy(Cursor.CurrentRecord()->Buffer(), Cursor.CurrentRecord()->Buffer() + Cursor.RecordSize());
  Cursor.DeleteRecord(Copy.data(), false);
  EXPECT_FALSE(HasTextKey(Cursor, kDocTitle, "BETA", ID, N));
  EXPECT_FALSE(HasTextKey(Cursor, kDocNotes, "SECOND", ID, N));
  EXPECT_EQ(Cursor.TotalRecordCount(), 0);
  // The freed slot's blobs went with it: a new record there reads its own.
  TDocRecord Next = NewDoc(Cursor, "gamma");
  WriteBlob(Cursor, Next, kDocNotes, "third");
  EXPECT_EQ(Append(Next), N);
  Stored = ReadDoc(Cursor, N);
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "third");
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocPicture), "");
}

// The after trigger fails once the blobs are written: "fail" leaves the
// three files as they were and the caller's blobs open and unwritten, so
// that posting again writes them; a retry writes them once.
TEST_F(CursorEditingBlobsTest, AChangeFailingAfterItsBlobsWereWrittenIsTakenBackWhole) {
  TDocRecord Doc = NewDoc(Cursor, "kept");
  WriteBlob(Cursor, Doc, kDocNotes, "kept memo");
  const Integer Kept = Append(Doc);

  const AnsiString Before = Files();
  TDocRecord Failed = NewDoc(Cursor, "again");
  WriteBlob(Cursor, Failed, kDocNotes, "posted twice");
  Failing.Armed = true;
  EXPECT_THROW(Append(Failed), std::runtime_error);
  EXPECT_EQ(Files(), Before);
  const Integer N = Append(Failed);
  TDocRecord Stored = ReadDoc(Cursor, N);
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "posted twice");
  EXPECT_TRUE(HasTextKey(Cursor, kDocNotes, "TWICE", IDOf(N), N));

  // An update failing late, then retried by the error hook.
  BeginEdit(Cursor, Kept, true);
  TDocRecord Changed = ReadDoc(Cursor, Kept);
  WriteBlob(Cursor, Changed, kDocNotes, "changed memo");
  Failing.Armed = true;
  Failing.Retries = 1;
  Cursor.ModifyRecord(Changed.data(), true, false, false);
  Stored = ReadDoc(Cursor, Kept);
  EXPECT_EQ(ReadBlob(Cursor, Stored, kDocNotes), "changed memo");
  EXPECT_TRUE(HasTextKey(Cursor, kDocNotes, "CHANGED", IDOf(Kept), Kept));
  EXPECT_FALSE(HasTextKey(Cursor, kDocNotes, "KEPT", IDOf(Kept), Kept));
  EXPECT_EQ(Cursor.TotalRecordCount(), 2);
}

}  // namespace
}  // namespace diridi
