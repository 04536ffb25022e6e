#include <QApplication>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/temp_environment.h"

// The test main of programs that show widgets: the same as test_main.cpp with a QApplication,
// on the offscreen platform unless the environment names another.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tolvane::test::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_VERBOSE")) tolvane::Log::setEchoToStderr(false);
  return RUN_ALL_TESTS();
}
