// A program that starts as a single instance: it prints how its start went
// and its own block's count ("run 1", "refused by count 1", "refused by lock
// 1"), then, when it runs, "show yourself" for each such message, until
// SIGTERM ends it.
#include <QCoreApplication>
#include <cstdio>

#include "platform/os/program_info.h"
#include "platform/os/session_end.h"
#include "platform/os/single_instance.h"

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  const std::string Path = diridi::ProgramFilePath();
  diridi::TSingleInstance Instance("ZOZ.I_am_the_Eggman!", Path);
  const diridi::TInstanceStart Result = Instance.Start(1);
  const char* Text = Result == diridi::isRun ? "run" : Result == diridi::isRefusedByCount ? "refused by count" : "refused by lock";
  if (Result != diridi::isRun) {
    std::printf("%s %d\n", Text, diridi::TSingleInstance::InstanceCount(Path));
    return 1;
  }
  Instance.SetOnShowYourself([] {
    std::puts("show yourself");
    std::fflush(stdout);
  });
  diridi::InstallSessionEndHandler([&App] { App.quit(); });
  std::printf("%s %d\n", Text, diridi::TSingleInstance::InstanceCount(Path));
  std::fflush(stdout);
  return App.exec();
}
