#include "backoffice/archive/archive_folders.h"

#include <algorithm>
#include <map>

namespace backoffice {

using diridi::Integer;

std::vector<TFolderPlace> ArrangeFolders(std::vector<TFolderRow> Rows) {
  std::stable_sort(Rows.begin(), Rows.end(),
                   [](const TFolderRow& A, const TFolderRow& B) { return A.FolderID < B.FolderID; });
  std::vector<TFolderPlace> Places;
  std::map<Integer, std::size_t> Index;  // folder -> its entry (the first row with the identifier)
  for (const auto& R : Rows) {
    if (Index.count(R.FolderID) != 0) continue;
    Index[R.FolderID] = Places.size();
    Places.push_back({R.FolderID, R.Name, kTopLevel});
  }
  // Whether Candidate lies in Folder's subtree (Folder itself included),
  // following the places made so far; each chain is at most as long as
  // the list, since no placement ever closes a cycle.
  auto InSubtree = [&](Integer Candidate, Integer Folder) {
    Integer Current = Candidate;
    for (std::size_t Steps = 0; Steps <= Places.size(); ++Steps) {
      if (Current == Folder) return true;
      auto It = Index.find(Current);
      if (It == Index.end()) return false;
      Current = Places[It->second].Parent;
      if (Current == kTopLevel) return false;
    }
    return true;
  };
  // First pass: under a parent added earlier; then the top-level folders
  // whose parent came later.
  auto IsFixedParent = [](Integer ID) { return ID == kInboxFolder || ID == kAllFoldersFolder; };
  for (const auto& R : Rows) {
    auto& P = Places[Index[R.FolderID]];
    if (IsFixedParent(R.ParentID) || (R.ParentID > 0 && R.ParentID < R.FolderID && Index.count(R.ParentID) != 0)) {
      P.Parent = R.ParentID;
    }
  }
  for (const auto& R : Rows) {
    auto& P = Places[Index[R.FolderID]];
    if (P.Parent != kTopLevel || R.ParentID <= 0 || Index.count(R.ParentID) == 0) continue;
    if (!InSubtree(R.ParentID, R.FolderID)) P.Parent = R.ParentID;
  }
  return Places;
}

TFolderPopup FolderPopupFor(Integer FolderID) {
  TFolderPopup P;
  if (FolderID == kRecycleBinFolder) {
    P.LastCaption = "Empty Recycle Bin";
    P.NewEnabled = false;
    P.RenameEnabled = false;
  } else if (FolderID == kInboxFolder) {
    P.LastCaption = "Empty Inbox";
    P.RenameEnabled = false;
  } else if (FolderID == kAllFoldersFolder) {
    P.LastCaption = "Delete";
    P.RenameEnabled = false;
  } else {
    P.LastCaption = "Delete";
  }
  return P;
}

diridi::AnsiString DeleteFolderQuestion(Integer FolderID) {
  switch (FolderID) {
    case kRecycleBinFolder: return "Are you sure you want to remove all reports in the Recycle Bin?";
    case kInboxFolder: return "Are you sure you want to remove all reports in the Inbox?";
    case kAllFoldersFolder: return "Are you sure you want to remove all folders and reports in All Folders?";
    default: return "Are you sure you want to delete the selected folder,\nwhich will include all sub folders and reports?";
  }
}

}  // namespace backoffice
