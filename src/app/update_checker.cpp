/*
 * Asks once for the newest release and offers its download. check awaits the service's answer and
 * drops any answer that lacks a version or an address. It also drops a version text that is too
 * long or holds line breaks or bidirectional formatting. It then compares the version with the
 * running one, piece by numeric piece. Only a strictly newer version reaches showUpdateAlert,
 * which opens the address only after the user accepts and only when its scheme is http or https.
 * Every outward effect goes through the AppServices callbacks held by reference.
 */
#include "app/update_checker.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

#include "app/alert_style.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tolvane {
namespace {

// The pieces of a version text that are whole decimal numbers, in order.
QList<qint64> versionNumbers(const QString& version) {
  QList<qint64> numbers;
  // Empty pieces vanish, so "1..2" gives [1, 2].
  for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
    // An optional leading sign is allowed, so "-3" gives -3, while a lone "+" or "-" is skipped.
    qsizetype digitsFrom = (piece.startsWith(u'+') || piece.startsWith(u'-')) ? 1 : 0;
    if (piece.size() == digitsFrom) continue;
    bool digitsOnly = true;
    for (qsizetype i = digitsFrom; i < piece.size(); ++i) {
      if (piece.at(i) < u'0' || piece.at(i) > u'9') digitsOnly = false;
    }
    // Pieces with any other character are dropped entirely rather than read in part, so "1.2rc.3"
    // gives [1, 3].
    if (!digitsOnly) continue;
    bool ok = false;
    const qint64 number = piece.toLongLong(&ok, 10);
    // toLongLong fails past the qint64 range, and such a piece is dropped as well.
    if (ok) numbers.append(number);
  }
  return numbers;
}

}  // namespace

UpdateChecker::UpdateChecker(const AppServices& services, QObject* parent)
    : QObject(parent), services_(services) {}

QString UpdateChecker::runningVersion() {
  const QString version = QCoreApplication::applicationVersion();
  // With the fallback "0.0.0", any release with a positive piece counts as newer.
  return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

bool UpdateChecker::isVersionNewer(const QString& candidate, const QString& current) {
  const QList<qint64> a = versionNumbers(candidate);
  const QList<qint64> b = versionNumbers(current);
  // Missing trailing pieces count as 0, so "1.2" and "1.2.0" are equal and neither is newer.
  // Pieces compare as numbers, so "1.10" is newer than "1.9". Dropped pieces shift positions:
  // "1.x.5" reads as [1, 5] and is newer than "1.4".
  for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
    const qint64 x = i < a.size() ? a[i] : 0;
    const qint64 y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool UpdateChecker::isUsableVersionText(const QString& text) {
  // The size counts UTF-16 units, not characters.
  if (text.size() > kLongestVersionText) return false;
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return breaksLine(c) || isBidiFormattingCharacter(c); });
}

QCoro::Task<> UpdateChecker::check() {
  if (!services_.checkUpdate) co_return;
  // The checker may be destroyed while the request is pending. The guard lets the coroutine end
  // without touching a dead object.
  const QPointer<UpdateChecker> self(this);
  const std::optional<CheckUpdateResponse> answer = co_await services_.checkUpdate();
  if (!self || !answer) co_return;
  const QString latest = answer->latestVersion.value_or(QString());
  const QString url = answer->downloadUrl.value_or(QString());
  // Both fields must be present and non-empty; otherwise the check ends without a log.
  if (latest.isEmpty() || url.isEmpty()) co_return;
  if (!isUsableVersionText(latest)) {
    Log::write(
        QStringLiteral(
            "[Tolvane] ⚠️ 更新检查返回的版本号不可用，已忽略（%1 字符）: "
            "%2")
            .arg(latest.size())
            .arg(leftWholeCharacters(latest, kLongestVersionText)));
    co_return;
  }
  const QString current = runningVersion();
  // An equal or older version ends the check silently.
  if (isVersionNewer(latest, current)) showUpdateAlert(current, latest, url);
}

void UpdateChecker::showUpdateAlert(const QString& current, const QString& latest,
                                    const QString& downloadUrl) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("updateAlert"));
  box.setText(tr("发现新版本"));
  box.setInformativeText(tr("当前版本: ") + current + tr("\n最新版本: ") + latest +
                         tr("\n\n是否前往下载？"));
  plainInformativeText(box);
  dressAlert(box, QMessageBox::Information);
  QPushButton* download = box.addButton(tr("前往下载"), QMessageBox::AcceptRole);
  box.addButton(tr("稍后再说"), QMessageBox::RejectRole);
  box.setDefaultButton(download);
  QAbstractButton* clicked = services_.runAlert ? services_.runAlert(box) : nullptr;
  if (clicked != download) return;

  // Strict mode refuses a malformed address instead of repairing it, and an invalid one is dropped
  // without a log.
  const QUrl url(downloadUrl, QUrl::StrictMode);
  if (!url.isValid()) return;
  // The address comes from the network: only web addresses go to the browser.
  const QString scheme = url.scheme().toLower();
  if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
    Log::write(QStringLiteral("[Tolvane] ⚠️ 下载地址不是 http/https，已忽略: ") +
               downloadUrl);
    return;
  }
  if (services_.openUrl) services_.openUrl(url);
}

}  // namespace tolvane
