// A fresh home for the programs a test runs: a scratch directory (removed
// with everything in it) holding HOME, the XDG directories (the runtime
// directory with mode 0700) and PELLMORE_ROOT, so that nothing a program
// writes lands outside it.
//
// Env() is what a child process gets on top of the test's environment:
// those variables, QT_QPA_PLATFORM=offscreen, and PELLMORE_SET_SYSTEM_CLOCK
// removed (the machine's clock is never set).
#pragma once

#include <string>
#include <vector>

#include "platform/testing/scratch.h"
#include "platform/testing/test_process.h"

namespace pellmore::testing {

class TTestHome {
 public:
  explicit TTestHome(const char* Prefix = "program-home");

  const std::string& Dir() const { return FScratch.Dir(); }
  std::string Home() const { return Dir() + "/home"; }
  // $PELLMORE_ROOT: drive "c:" is Root() + "/c".
  std::string Root() const { return Dir() + "/root"; }
  std::string File(const std::string& Name) const { return Dir() + "/" + Name; }

  std::vector<std::string> Env() const;

  // Program run to its end in this home (at most Seconds), with Extra
  // added to its environment.
  diridi::TProgramResult Run(const std::string& Program, const std::vector<std::string>& Args,
                             const std::vector<std::string>& Extra = {}, int Seconds = 120) const;

 private:
  diridi::TScratchDirectory FScratch;
};

}  // namespace pellmore::testing
