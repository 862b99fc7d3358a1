// NorvaleRemote: the store's back-office program. One instance runs per
// user: a second start asks the running one to show itself (which asks for
// the PIN when nobody is logged in) and ends. The main window does the rest
// (backoffice/mainwindow/main_window.h) with the program's modules behind
// it (backoffice/program/norvale_program.h); the program ends when it
// closes or the session ends (SIGTERM).
//
// Command line: "-d" (any case) first when started with the desktop
// session: the start-up delay, no login, the window in the tray.
#include "backoffice/data/data_module.h"
#include "backoffice/data/report_pass_function.h"
#include "backoffice/mainwindow/main_window.h"
#include "backoffice/program/norvale_program.h"
#include "backoffice/services/application_services.h"
#include "backoffice/startup/international_formats.h"
#include "backoffice/startup/program_application.h"
#include "engine/components/engine/engine_component.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/clock.h"
#include "platform/os/program_info.h"
#include "platform/os/single_instance.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/ui_services.h"

namespace {

constexpr const char* kInstanceName = "ZOZ.I_am_the_Eggman!";

int RunProgram(QApplication& App) {
  diridi::TSingleInstance Instance(kInstanceName, diridi::ProgramFilePath());
  if (Instance.Start(1) != diridi::isRun) return 0;

  backoffice::SetInternationalFormats();
  diridi::InstallEngineClock();
  diridi::InitializeComponents();
  backoffice::RegisterGetReportPassValue();

  std::vector<diridi::AnsiString> Arguments;
  for (const QString& Argument : App.arguments().mid(1)) Arguments.push_back(Argument.toStdString());
  backoffice::TMainWindowOptions Options;
  Options.Arguments = Arguments;
  Options.ProgramFolder = diridi::OSPathToEnginePath(diridi::ProgramFolder()) + "\\";
  int Status = 0;
  {
    // The modules outlive the window whose pages they fill.
    backoffice::TNorvaleProgram Program;
    backoffice::TformCOStoreMain Window(std::move(Options));
    Program.Attach(Window);
    if (Window.FormCreate()) {
      Instance.SetOnShowYourself([&Window] { Window.ShowYourself(); });
      diridi::InstallEndOfSessionHandler([&Window] { Window.WindowsShutdown(); });
      if (!Window.InTray()) Window.show();
      App.setQuitOnLastWindowClosed(false);
      Status = App.exec();
    }
    Instance.SetOnShowYourself(nullptr);
  }
  backoffice::UnregisterGetReportPassValue();
  backoffice::FreeApplicationServices();
  backoffice::FreeDataModule();
  diridi::FinalizeComponents();
  return Status;
}

}  // namespace

int main(int argc, char* argv[]) {
  backoffice::TProgramApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("NorvaleRemote"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(backoffice::kMainWindowCaption));
  try {
    return RunProgram(App);
  } catch (const std::exception& E) {
    // The instance lock or its block could not be made: the program cannot start.
    diridi::MessageDlg(diridi::ToWide(diridi::AnsiString(E.what())), diridi::mtError, {diridi::mbOK});
    return 1;
  }
}
