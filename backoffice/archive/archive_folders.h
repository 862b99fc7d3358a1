// The folders of the completed-report archive: the fixed folders (Inbox 0,
// Recycle Bin -2, All Folders -3) and the user folders, rows of "COFolder"
// ("Folder ID", User, Name, "Parent ID"); a sent report ("COSentReport")
// is in the folder its Folder field names.
//
// ArrangeFolders places the user folders: each under the folder its
// "Parent ID" names, whether that folder comes earlier or later, but never
// under itself or its own subtree, so a damaged chain of parents (a cycle)
// leaves the folder at the top level instead of hiding it.
//
// The texts of the folder pop-up and the delete questions are here too.
// Pure functions.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

inline constexpr diridi::Integer kInboxFolder = 0;
inline constexpr diridi::Integer kRecycleBinFolder = -2;
inline constexpr diridi::Integer kAllFoldersFolder = -3;

struct TFolderRow {
  diridi::Integer FolderID = 0;
  diridi::AnsiString Name;
  diridi::Integer ParentID = 0;
};

// Where a folder is placed: under Parent (a folder identifier) or at the
// top level (kTopLevel).
inline constexpr diridi::Integer kTopLevel = -1000;
struct TFolderPlace {
  diridi::Integer FolderID = 0;
  diridi::AnsiString Name;
  diridi::Integer Parent = kTopLevel;
};

// Rows in any order; the result in "Folder ID" order with each folder's
// place: under Inbox (0), All Folders (-3) or a user folder; any other
// parent, or one that is missing, is the top level.
std::vector<TFolderPlace> ArrangeFolders(std::vector<TFolderRow> Rows);

// The folder pop-up when it opens on a folder.
struct TFolderPopup {
  diridi::AnsiString LastCaption;  // "Empty Recycle Bin", "Empty Inbox" or "Delete"
  bool NewEnabled = true;
  bool RenameEnabled = true;
};
TFolderPopup FolderPopupFor(diridi::Integer FolderID);

// The confirmation before deleting or emptying a folder.
diridi::AnsiString DeleteFolderQuestion(diridi::Integer FolderID);

// Whether a folder's name may be edited (not the fixed ones).
inline bool CanEditFolderName(diridi::Integer FolderID) { return FolderID > 0; }

}  // namespace backoffice
