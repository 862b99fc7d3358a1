// Placing the archive's folders, with later parents and damaged (cyclic)
// parent chains, and the texts of the folder pop-up and questions.
#include <gtest/gtest.h>

#include <map>

#include "backoffice/archive/archive_folders.h"

namespace backoffice {
namespace {

// Rows is the input as identifier, name and parent identifier; Parents is the parent expected for
// each identifier after the folders are placed.
struct TArrangeCase {
  const char* Name;
  std::vector<TFolderRow> Rows;
  std::map<diridi::Integer, diridi::Integer> Parents;  // folder -> parent
};

class ArrangeFoldersTest : public ::testing::TestWithParam<TArrangeCase> {};

// The sizes are compared first and end the test on a mismatch. Parents.at throws for a FolderID
// the case does not name, so an unexpected folder fails the test as well.
TEST_P(ArrangeFoldersTest, PlacesEveryFolderOnce) {
  const auto Places = ArrangeFolders(GetParam().Rows);
  ASSERT_EQ(Places.size(), GetParam().Parents.size());
  for (const auto& P : Places) EXPECT_EQ(P.Parent, GetParam().Parents.at(P.FolderID)) << "folder " << P.FolderID;
}

// Parents -3 (All Folders) and 0 (Inbox) are kept as they stand. In MissingParent, parent 9 is no
// row and parent -2 is the Recycle Bin, and both folders are expected at kTopLevel.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrangeFoldersTest,
    ::testing::Values(
        TArrangeCase{"Plain", {{1, "A", -3}, {2, "B", 1}, {3, "C", 0}}, {{1, -3}, {2, 1}, {3, 0}}},
        // A parent with a higher identifier.
        TArrangeCase{"LaterParent", {{1, "Child", 5}, {5, "Parent", -3}}, {{1, 5}, {5, -3}}},
        TArrangeCase{"SelfParent", {{4, "Self", 4}}, {{4, kTopLevel}}},
        // 1 -> 2 -> 1: the first stays at the top, the other below it.
        TArrangeCase{"TwoCycle", {{1, "A", 2}, {2, "B", 1}}, {{1, kTopLevel}, {2, 1}}},
        TArrangeCase{"ThreeCycle", {{1, "A", 3}, {2, "B", 1}, {3, "C", 2}}, {{1, kTopLevel}, {2, 1}, {3, 2}}},
        TArrangeCase{"MissingParent", {{2, "Orphan", 9}, {3, "Bin", -2}}, {{2, kTopLevel}, {3, kTopLevel}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Folder 7 stands for a user folder, which can be renamed and has the plain "Delete" caption. The
// built-in folders refuse renaming, and the Recycle Bin refuses new folders too.
TEST(ArchiveFolderTextsTest, PopupAndQuestions) {
  EXPECT_EQ(FolderPopupFor(kRecycleBinFolder).LastCaption, "Empty Recycle Bin");
  EXPECT_FALSE(FolderPopupFor(kRecycleBinFolder).NewEnabled);
  EXPECT_FALSE(FolderPopupFor(kRecycleBinFolder).RenameEnabled);
  EXPECT_EQ(FolderPopupFor(kInboxFolder).LastCaption, "Empty Inbox");
  EXPECT_TRUE(FolderPopupFor(kInboxFolder).NewEnabled);
  EXPECT_FALSE(FolderPopupFor(kAllFoldersFolder).RenameEnabled);
  EXPECT_EQ(FolderPopupFor(7).LastCaption, "Delete");
  EXPECT_TRUE(FolderPopupFor(7).RenameEnabled);
  EXPECT_EQ(DeleteFolderQuestion(kInboxFolder), "Are you sure you want to remove all reports in the Inbox?");
  EXPECT_EQ(DeleteFolderQuestion(7),
            "Are you sure you want to delete the selected folder,\nwhich will include all sub folders and reports?");
}

}  // namespace
}  // namespace backoffice
