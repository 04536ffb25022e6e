/*
 * Tests Keychain when no Secret Service answers. add reports failure, but find still returns the
 * secret from memory, reports the store as unreachable, and keeps it out of the Legacy store.
 * remove drops the secret, and after a failed saveKeptSecrets the secret stays unsaved. Exactly
 * one warning is logged, and no file under the temporary root may contain the secret.
 */
#include "platform/keychain.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_environment.h"

using namespace tolvane;

namespace {

// The test programs run with DBUS_SESSION_BUS_ADDRESS=disabled:, so no Secret Service answers:
// the secrets of the run are kept in memory, said once, and never written to a file.
TEST(KeychainFallbackTest, WithoutASecretServiceSecretsStayInMemoryOnly) {
  ASSERT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  test::TempEnvironment env;
  test::LogCapture log;
  Keychain& keychain = Keychain::shared();
  using Store = Keychain::Store;

  EXPECT_FALSE(keychain.add("svc", "acct", "secret-token-123", Store::Current))
      << "no keychain holds it";
  // Set to answered first, so the check below shows that find overwrote it.
  Keychain::Reach reach = Keychain::Reach::answered;
  EXPECT_EQ(keychain.find("svc", "acct", Store::Current, &reach), QByteArray("secret-token-123"));
  EXPECT_EQ(reach, Keychain::Reach::unreachable);
  EXPECT_FALSE(keychain.find("svc", "acct", Store::Legacy));
  keychain.remove("svc", "acct", Store::Current);
  EXPECT_FALSE(keychain.find("svc", "acct", Store::Current));
  // Nothing is kept once the only secret is removed.
  EXPECT_FALSE(keychain.keepsUnsavedSecrets());
  keychain.add("svc", "acct", "secret-token-123", Store::Current);
  keychain.saveKeptSecrets();
  EXPECT_TRUE(keychain.keepsUnsavedSecrets()) << "still no keychain to take it";

  // Several calls reach the missing service, yet the warning appears once.
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法访问系统密钥环").size(), 1)
      << log.lines().join('\n').toStdString();
  // Hidden files and subfolders are included, so no file anywhere under the temporary root may
  // hold the token.
  QDirIterator files(env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret-token-123")) << file.fileName().toStdString();
  }
}

}  // namespace
