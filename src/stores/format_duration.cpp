#include "stores/format_duration.h"

#include <cmath>

namespace tolvane {

QString formatDuration(double seconds) {
  const double whole = std::trunc(seconds);
  // A value without a 64-bit whole number (NaN, infinity, beyond ±2^63) reads as 0 seconds.
  const qint64 s = whole >= -9.2e18 && whole <= 9.2e18 ? static_cast<qint64>(whole) : 0;
  if (s < 60) return QStringLiteral("%1秒").arg(s);
  if (s < 3600) return QStringLiteral("%1分 %2秒").arg(s / 60).arg(s % 60);
  return QStringLiteral("%1小时 %2分 %3秒").arg(s / 3600).arg(s % 3600 / 60).arg(s % 60);
}

}  // namespace tolvane
