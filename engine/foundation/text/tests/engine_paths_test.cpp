/*
 * Checks the path helpers on Windows-style names given as plain strings: delimiters, extensions,
 * the test for a path and the name of the in-memory database. Backslash is the delimiter that
 * results use, and forward slashes are turned into it.
 */
#include "engine/foundation/text/engine_paths.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

TEST(EnginePaths, Delimiters) {
  EXPECT_EQ(PathDelimiterStr, "\\");
  EXPECT_EQ(AltPathDelimiterStr, "/");
  EXPECT_EQ(DriveDelimiterStr, ":");
  EXPECT_EQ(ExtDelimiterStr, ".");
  EXPECT_EQ(NormalizePathDelimiters("/tmp/db/a.dat"), "\\tmp\\db\\a.dat");
  EXPECT_EQ(NormalizePathDelimiters("C:\\x/y"), "C:\\x\\y");
}

// The helpers share one signature, so a table of function pointers covers them. Outer blanks go
// first, which is why a blank text stays empty instead of becoming a lone delimiter. The names
// ending in "Delim" remove at most one delimiter, those ending in "Delims" the whole run.
TEST(EnginePaths, TrailingAndLeadingDelimiters) {
  const struct {
    AnsiString (*Fn)(const AnsiString&);
    const char* In;
    const char* Out;
  } Cases[] = {
      {IncludeTrailingPathDelim, "C:\\Data", "C:\\Data\\"},
      {IncludeTrailingPathDelim, " C:\\Data\\ ", "C:\\Data\\"},
      {IncludeTrailingPathDelim, "   ", ""},
      {ExcludeTrailingPathDelim, "C:\\Data\\\\ ", "C:\\Data\\"},
      {ExcludeTrailingPathDelim, "C:\\Data", "C:\\Data"},
      {ExcludeLeadingPathDelim, "\\\\server", "\\server"},
      {ExcludeTrailingPathDelims, "C:\\Data\\\\\\", "C:\\Data"},
      {ExcludeLeadingPathDelims, " \\\\server\\x", "server\\x"},
      {ExcludeLeadingPathDelims, "\\\\", ""},
      {StripPathDelims, " \\memory\\ ", "memory"},
      {StripPathDelims, "\\a\\b\\", "a\\b"},
      {StripPathDelims, "\\", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Fn(C.In), C.Out) << "'" << C.In << "'";
}

TEST(EnginePaths, Extensions) {
  EXPECT_EQ(RemoveFileExt("C:\\Data\\Sales.dat"), "C:\\Data\\Sales");
  // A given extension is removed only when it matches, case ignored; otherwise the name stays
  // whole.
  EXPECT_EQ(RemoveFileExt("C:\\Data\\Sales.DAT", ".dat"), "C:\\Data\\Sales");
  EXPECT_EQ(RemoveFileExt("C:\\Data\\Sales.idx", ".dat"), "C:\\Data\\Sales.idx");
  EXPECT_EQ(RemoveFileExt("C:\\Data.old\\Sales"), "C:\\Data.old\\Sales");  // dot in a folder
  EXPECT_EQ(RemoveFileExt("a.b.c"), "a.b");
  EXPECT_EQ(RemoveFileExt("noext"), "noext");
  EXPECT_EQ(ExtractFileExtension("C:\\Data\\Sales.dat"), ".dat");
  EXPECT_EQ(ExtractFileBaseName("C:\\Data\\Sales.dat"), "Sales");
  // The drive colon ends the folder part too, even with no backslash after it.
  EXPECT_EQ(ExtractFileBaseName("C:Sales.dat", ".DAT"), "Sales");
  EXPECT_EQ(ExtractFileBaseName("Sales.dat", ".idx"), "Sales.dat");
  EXPECT_EQ(ReplaceFileExt(" Sales.dat ", ".DAT", ".dbk"), "Sales.dbk");
  // The old extension does not match, so nothing is removed and the new one is appended.
  EXPECT_EQ(ReplaceFileExt("Sales.idx", ".dat", ".dbk"), "Sales.idx.dbk");
  EXPECT_EQ(ReplaceFileExt("Sales", ".dat", ".dbk"), "Sales.dbk");
}

// A drive or a backslash makes a path name. The memory name is compared whole and without regard
// to case once outer delimiters are gone, so "\\\\Memory" matches while "Memory2" and "C:\\Memory"
// do not.
TEST(EnginePaths, PathNamesAndTheMemoryDatabase) {
  EXPECT_TRUE(IsPathName("C:\\Data"));
  EXPECT_TRUE(IsPathName("\\\\server\\share\\db"));
  EXPECT_TRUE(IsPathName("C:"));
  EXPECT_FALSE(IsPathName("Sales"));
  EXPECT_FALSE(IsPathName(""));
  EXPECT_TRUE(IsMemoryDatabaseName("\\memory\\"));
  EXPECT_TRUE(IsMemoryDatabaseName("Memory"));
  EXPECT_TRUE(IsMemoryDatabaseName("MEMORY"));
  EXPECT_TRUE(IsMemoryDatabaseName("\\\\Memory"));
  EXPECT_FALSE(IsMemoryDatabaseName("Memory2"));
  EXPECT_FALSE(IsMemoryDatabaseName("C:\\Memory"));
  EXPECT_FALSE(IsMemoryDatabaseName(""));
}

}  // namespace
}  // namespace diridi
