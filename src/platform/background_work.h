#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvane {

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
    QThreadPool::globalInstance()->start([state = state_, home, awaiting] {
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

// Runs `work` on a thread of the process's pool; co_await gives its result, back on the awaiting
// thread (which runs an event loop). `work` must own everything it reads (copies, never
// references into objects of the awaiting thread) and must not throw.
template <class Work>
BackgroundWork<Work> inBackground(Work work) {
  static_assert(!std::is_void_v<std::invoke_result_t<Work>>, "background work gives a result");
  return BackgroundWork<Work>(std::move(work));
}

}  // namespace tolvane
