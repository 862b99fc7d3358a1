// Two processes on one table: a blob rewritten by the other process after
// this one read the record is read from its new chain; a record deleted
// meanwhile gives 8708. The child is forked before the parent opens
// anything, and the two are paced through a pipe.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi::testing {
namespace {

using TChannel = TChildProcess::TChannel;

// The other process: makes "docs" with records 1 and 2 ('A'), then, once
// the parent has read them ('B'), rewrites record 1's notes and deletes
// record 2 ('C').
int RewriteAndDelete(TChannel& Channel, const AnsiString& Directory) {
  TTestDatabase Db(false, Directory);
  TDIRIDICursor& Cursor = OpenDocs(Db.Database(), true);
  for (const char* Text : {"first notes", "second notes"}) {
    TDocRecord Record = NewDoc(Cursor, "title");
    WriteBlob(Cursor, Record, kDocNotes, Text);
    AppendDoc(Cursor, Record);
  }
  Channel.Send('A');
  if (Channel.Receive() != 'B') return 1;
  TDocRecord Old = ReadDoc(Cursor, 1);
  TDocRecord New = Old;
  WriteBlob(Cursor, New, kDocNotes, std::string(1200, 'n') + " rewritten");
  ModifyDoc(Cursor, New, Old);
  DeleteDoc(Cursor, 2);
  Channel.Send('C');
  return Channel.Receive() == 'D' ? 0 : 2;
}

TEST(BlobProcessesTest, AnOpenFollowsTheOtherProcessesRewriteAndDeletion) {
  TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) { return RewriteAndDelete(Channel, Directory); });
  TChannel& Channel = Child.Channel();
  ASSERT_EQ(Channel.Receive(), 'A');
  {
    TTestDatabase Db(false, Directory);
    TDIRIDICursor& Cursor = OpenDocs(Db.Database(), false);
    TDocRecord First = ReadDoc(Cursor, 1);
    TDocRecord Second = ReadDoc(Cursor, 2);
    Channel.Send('B');
    ASSERT_EQ(Channel.Receive(), 'C');

    EXPECT_EQ(ReadBlob(Cursor, First, kDocNotes), std::string(1200, 'n') + " rewritten");
    EXPECT_EQ(First, ReadDoc(Cursor, 1)) << "the record buffer now names the new chain";

    const TDocRecord Before = Second;
    Integer Size = 0;
    EXPECT_EQ(RaisedBy([&] { Cursor.OpenBlob(kDocNotes, Second.data(), 1, false, false, Size, false); }).Code,
              DIRIDI_KEYORRECDELETED);
    EXPECT_EQ(Second, Before);
    Integer Handle = 0;
    TDIRIDIHandleObject* Open = nullptr;
    EXPECT_FALSE(Cursor.BlobBuffers()->NextObject(Handle, Open));
  }
  Channel.Send('D');
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi::testing
