// Scratch directories of test databases that a benchmark keeps to the end
// of the program.
//
// A benchmark that fills a table of 10^6 rows once keeps its test database
// for the whole run and never destroys it (tearing the tables down at exit
// only costs time). An in-memory test database still makes a scratch
// directory of its own, which its destructor would remove; for a database
// kept so (made with no directory given), RemoveScratchAtExit removes it
// when the program ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/storage/database/tests/database_test_support.h"

namespace diridi::bench {

inline void RemoveScratchAtExit(testing::TTestDatabase& Db) {
  // Made once and never freed, so that it outlives every other static the
  // handler could run after.
  static std::vector<std::filesystem::path>* Paths = [] {
    auto* Made = new std::vector<std::filesystem::path>;
    std::atexit([] {
      std::error_code Ignored;
      for (const std::filesystem::path& Path : *Paths) std::filesystem::remove_all(Path, Ignored);
    });
    return Made;
  }();
  // The database's own files live in its scratch directory; "dir/" names it.
  Paths->push_back(std::filesystem::path(Db.OSFile("")).parent_path());
}

}  // namespace diridi::bench
