#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

// A serial work queue on one worker thread of its own: blocks run one at a time, in FIFO order.
class SerialQueue {
 public:
  explicit SerialQueue(QString label);
  // Runs what is already queued, then ends the worker.
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const QString& label() const { return label_; }

  void async(std::function<void()> block);
  // Queues the block and waits until it ran. Never call it from a block of this queue.
  void sync(const std::function<void()>& block);
  // Waits until the blocks queued so far ran, for at most `timeout`; false when they had not.
  // Never call it from a block of this queue.
  bool drain(std::chrono::milliseconds timeout);
  // True on this queue's worker thread.
  bool isCurrent() const;

 private:
  void run();

  QString label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> blocks_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tolvane
