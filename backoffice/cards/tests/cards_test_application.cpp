// The QApplication and the engine's components of the card tests.
#include "backoffice/common/tests/backoffice_test_environment.h"
