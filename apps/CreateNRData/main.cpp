// CreateNRData: registers the application with the point-of-sale server on
// this computer, creates its central-office tables and imports the report
// templates waiting for it (datacreator/run/create_data_form.h). The whole
// run happens before the event loop would start; the exit status is 0 when
// nothing failed.
#include <QApplication>

#include "datacreator/run/create_data_form.h"
#include "engine/components/engine/engine_component.h"
#include "platform/os/clock.h"

int main(int argc, char* argv[]) {
  QApplication App(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Norvale Data Creator"));
  diridi::InstallEngineClock();
  diridi::InitializeComponents();
  // "install" exactly, in this case, is the silent run.
  const bool Silent = argc > 1 && std::string(argv[1]) == "install";
  const bool Succeeded = datacreator::RunCreateData(Silent);
  diridi::FinalizeComponents();
  return Succeeded ? 0 : 1;
}
