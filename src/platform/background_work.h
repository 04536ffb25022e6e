#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane {

// The threads inBackground() runs its work on. Not Qt's global pool: Qt's own drawing splits a
// large fill across that pool's threads and waits for every part, so work of many milliseconds
// there would hold up the painting of the main thread. Goes with the application object, which
// then waits for the work still running.
inline QThreadPool& backgroundPool() {
  static std::mutex mutex;
  static QPointer<QThreadPool> pool;
  std::lock_guard lock(mutex);
  if (!pool) pool = new QThreadPool(QCoreApplication::instance());
  return *pool;
}

// The awaitable of inBackground().
template <class Work>
class BackgroundWork {
 public:
  using Result = std::invoke_result_t<Work>;

  explicit BackgroundWork(Work work) : state_(std::make_shared<State>(std::move(work))) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    // The coroutine resumes on the thread it awaits on, through that thread's event loop.
    auto* home = new QObject;
    backgroundPool().start([state = state_, home, awaiting] {
      state->result.emplace((*state->work)());
      // What the work owned (its input may be megabytes) is freed here, not on the awaiting
      // thread.
      state->work.reset();
      QMetaObject::invokeMethod(
          home,
          [home, awaiting] {
            home->deleteLater();
            awaiting.resume();
          },
          Qt::QueuedConnection);
    });
  }
  Result await_resume() { return std::move(*state_->result); }

 private:
  struct State {
    explicit State(Work w) : work(std::move(w)) {}
    std::optional<Work> work;
    std::optional<Result> result;
  };
  std::shared_ptr<State> state_;
};

// Runs `work` on a thread of backgroundPool(); co_await gives its result, back on the awaiting
// thread (which runs an event loop). `work` must own everything it reads (copies, never
// references into objects of the awaiting thread) and must not throw.
template <class Work>
BackgroundWork<Work> inBackground(Work work) {
  static_assert(!std::is_void_v<std::invoke_result_t<Work>>, "background work gives a result");
  return BackgroundWork<Work>(std::move(work));
}

}  // namespace tolvane
