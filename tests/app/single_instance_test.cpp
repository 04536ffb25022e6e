#include "app/single_instance.h"

#include <gtest/gtest.h>

#include "support/temp_environment.h"
#include "support/wait.h"

#include <unistd.h>
#include <QFile>

using namespace tolvane;
using namespace tolvane::test;

namespace {

TEST(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItself) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  SingleInstance first(socket);
  ASSERT_TRUE(first.claim());
  int requests = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++requests; });

  SingleInstance second(socket);
  EXPECT_FALSE(second.claim());
  EXPECT_TRUE(waitUntil([&] { return requests == 1; }));
}

TEST(SingleInstanceTest, ASocketLeftBehindDoesNotStopTheNextLaunch) {
  TempEnvironment env;
  const QString socket = env.root() + "/tolvane.sock";
  {
    QFile stale(socket);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(socket);
  EXPECT_TRUE(instance.claim());
}

TEST(SingleInstanceTest, OnePerDisplayAndSetOfFiles) {
  TempEnvironment env;
  env.set("XDG_RUNTIME_DIR", env.root().toUtf8());
  env.set("DISPLAY", ":7");
  const QString path = SingleInstance::defaultSocketPath();
  EXPECT_TRUE(path.startsWith(QStringLiteral("%1/tolvane-%2-").arg(env.root()).arg(getuid())));
  EXPECT_EQ(SingleInstance::defaultSocketPath(), path);
  env.set("DISPLAY", ":8");
  EXPECT_NE(SingleInstance::defaultSocketPath(), path);
  env.set("DISPLAY", ":7");
  env.set("XDG_DATA_HOME", (env.root() + "/other").toUtf8());
  EXPECT_NE(SingleInstance::defaultSocketPath(), path);
}

}  // namespace
