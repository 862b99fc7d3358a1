// The QApplication every test of this program runs in, on the offscreen
// platform unless the environment names another.
#include <gtest/gtest.h>

#include <QApplication>

namespace diridi {
namespace {

class TWidgetsApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int Argc = 1;
    static char Name[] = "platform_ui_tests";
    static char* Argv[] = {Name, nullptr};
    FApp = new QApplication(Argc, Argv);
  }
  void TearDown() override { delete FApp; }

 private:
  QApplication* FApp = nullptr;
};

[[maybe_unused]] ::testing::Environment* const gWidgetsApp = ::testing::AddGlobalTestEnvironment(new TWidgetsApplication);

}  // namespace
}  // namespace diridi
