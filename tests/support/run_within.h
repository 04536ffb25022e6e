#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>
#include <optional>
#include <utility>

#include "support/wait.h"

namespace tolvane::test {

// Runs the event loop until `task` ends or `bound` passes; its result when it ended in time.
// A task still running then is made to end by `release` (stopping the server it waits for, say),
// and the loop runs until it has, so that nothing it refers to is left behind.
template <class T, class Release>
std::optional<T> runWithin(QCoro::Task<T>&& task, std::chrono::milliseconds bound,
                           Release release) {
  std::optional<T> result;
  bool ended = false;
  auto runner = [](QCoro::Task<T> task, std::optional<T>& result, bool& ended) -> QCoro::Task<> {
    result.emplace(co_await std::move(task));
    ended = true;
  }(std::move(task), result, ended);
  if (waitUntil([&] { return ended; }, bound)) return result;
  release();
  QCoro::waitFor(std::move(runner));
  return std::nullopt;
}

}  // namespace tolvane::test
