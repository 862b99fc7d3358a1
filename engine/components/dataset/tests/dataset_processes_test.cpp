// Editing against another process: a record it holds locked refuses the
// edit with 10258, a record it deleted refuses it with 8708 and leaves the
// stale image as the old values. The child is forked before this process
// opens anything (the two share no open file) and paced through pipes.
#include <gtest/gtest.h>

#include "engine/components/table/table.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::TChildProcess;
using TChannel = TChildProcess::TChannel;

class DataSetProcessesTest : public testing::DataSetFixture {
 protected:
  // The other process: its own table component over the same files. It
  // locks the first record, then on request deletes the second.
  int Other(TChannel& Channel) {
    if (Channel.Receive() != 'S') return 1;
    TDIRIDITable& T = NewTable();
    T.Open();
    T.Edit();  // holds the lock of record 1
    Channel.Send('L');
    if (Channel.Receive() != 'X') return 2;
    T.Cancel();
    T.Next();
    if (T.FieldByName(u"Name")->AsString() != u"Bread") return 3;
    T.Delete();
    Channel.Send('D');
    if (Channel.Receive() != 'E') return 4;
    T.Close();
    return 0;
  }
};

TEST_F(DataSetProcessesTest, EditOfARecordLockedOrDeletedByAnotherProcess) {
  TChildProcess Child([&](TChannel& Channel) { return Other(Channel); });
  TChannel& Channel = Child.Channel();
  MakeItems();
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'L');

  TDIRIDITable& Mine = NewTable();
  Mine.Open();
  Word Code = 0;
  Mine.OnEditError = [&](TDataSet*, const EDIRIDIError& E, TDataAction& Action) {
    Code = dynamic_cast<const EDIRIDIEngineError&>(E).ErrorCode();
    Action = daFail;
  };
  EXPECT_EQ(testing::EngineCodeOf([&] { Mine.Edit(); }), DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Code, DIRIDI_RECLOCKFAILED);
  EXPECT_EQ(Mine.State(), dsBrowse);

  Mine.Next();
  ASSERT_EQ(Mine.FieldByName(u"Name")->AsString(), u"Bread");
  Channel.Send('X');
  ASSERT_EQ(Channel.Receive(), 'D');
  EXPECT_EQ(testing::EngineCodeOf([&] { Mine.Edit(); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(Mine.State(), dsBrowse);
  EXPECT_EQ(Mine.FieldByName(u"Name")->OldValue().AsWideString(), u"Bread");
  // The record that was locked is free again.
  Mine.First();
  Mine.Edit();
  Mine.FieldByName(u"Qty")->SetAsInteger(1);
  Mine.Post();
  Channel.Send('E');
  EXPECT_EQ(Child.Wait(), 0);
  Mine.Close();
  Mine.Open();
  EXPECT_EQ(Ids(Mine), (std::vector<Integer>{1, 3, 4, 5}));
}

}  // namespace
}  // namespace diridi
