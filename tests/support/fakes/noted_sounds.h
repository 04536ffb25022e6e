#pragma once

#include <QString>
#include <QStringList>

#include "platform/system_sounds.h"

namespace tolvane::test {

// Sounds noted instead of played.
class NotedSounds : public SystemSounds {
 public:
  void play(const QString& name) override { played << name; }
  QStringList played;
};

}  // namespace tolvane::test
