// Test helper: the names of a dataset's events, in the order they come.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace diridi::testing {

// Hooks every before and after event of D, and OnNewRecord, to append the
// event's name to Log.
inline void RecordDataSetEvents(TDataSet& D, std::vector<std::string>& Log) {
  auto Rec = [&Log](const char* Name) { return [&Log, Name](TDataSet*) { Log.push_back(Name); }; };
  D.BeforeOpen = Rec("BeforeOpen");
  D.AfterOpen = Rec("AfterOpen");
  D.BeforeClose = Rec("BeforeClose");
  D.AfterClose = Rec("AfterClose");
  D.BeforeScroll = Rec("BeforeScroll");
  D.AfterScroll = Rec("AfterScroll");
  D.BeforeEdit = Rec("BeforeEdit");
  D.AfterEdit = Rec("AfterEdit");
  D.BeforeInsert = Rec("BeforeInsert");
  D.AfterInsert = Rec("AfterInsert");
  D.BeforePost = Rec("BeforePost");
  D.AfterPost = Rec("AfterPost");
  D.BeforeCancel = Rec("BeforeCancel");
  D.AfterCancel = Rec("AfterCancel");
  D.BeforeDelete = Rec("BeforeDelete");
  D.AfterDelete = Rec("AfterDelete");
  D.OnNewRecord = Rec("OnNewRecord");
}

}  // namespace diridi::testing
