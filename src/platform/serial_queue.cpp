/*
 * Runs queued std::function blocks on one worker thread, first in, first out. async() appends
 * under mutex_ and signals wake_. run() pops one block at a time and calls it with the lock
 * released, so a block may queue more work. The destructor sets stopping_, and run() returns only
 * once the deque is empty.
 */
#include "serial_queue.h"

#include <pthread.h>

#include <cassert>
#include <memory>

namespace tolvane {

SerialQueue::SerialQueue(QString label) : label_(std::move(label)) {
  worker_ = std::thread([this] { run(); });
  // Thread names are limited to 15 bytes; the tail of a reverse-domain label is the telling part.
  const QByteArray name = label_.right(15).toUtf8();
  pthread_setname_np(worker_.native_handle(), name.constData());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SerialQueue::async(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
  assert(!isCurrent() && "sync from inside its own queue would deadlock");
  // Where assertions are compiled out, a call from the worker runs the block inline instead of
  // waiting on itself.
  if (isCurrent()) {
    block();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  async([&] {
    block();
    std::lock_guard lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

bool SerialQueue::drain(std::chrono::milliseconds timeout) {
  assert(!isCurrent() && "drain from inside its own queue would deadlock");
  // Outlives a wait that gave up: the block still runs later.
  struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
  };
  const auto state = std::make_shared<Done>();
  // This marker block lands behind every block already queued, so its running shows they all ran.
  async([state] {
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->signal.notify_one();
  });
  std::unique_lock lock(state->mutex);
  return state->signal.wait_for(lock, timeout, [&] { return state->done; });
}

bool SerialQueue::isCurrent() const {
  return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
      // This is checked before stopping_, so blocks queued before destruction still run.
      if (blocks_.empty()) return;  // stopping, and everything ran
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    block();
  }
}

}  // namespace tolvane
