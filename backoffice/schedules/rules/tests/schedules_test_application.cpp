// The QApplication and the engine's components of the schedules' test program.
#include "backoffice/common/tests/backoffice_test_environment.h"
