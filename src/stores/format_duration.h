#pragma once

#include <QString>

namespace tolvane {

// Whole seconds as hours, minutes and seconds: "59秒", "1分 0秒", "25小时 1分 1秒". Leading zero
// parts are left out; fractions are dropped. Meant for finite, non-negative durations.
QString formatDuration(double seconds);

}  // namespace tolvane
