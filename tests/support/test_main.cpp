#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/temp_environment.h"

// Test programs run a Qt application object, so that event loops, timers and queued deliveries
// behave as in the application.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  tolvane::test::PrivateRuntimeFolder runtime;
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("TOLVANE_TEST_VERBOSE")) tolvane::Log::setEchoToStderr(false);
  return RUN_ALL_TESTS();
}
