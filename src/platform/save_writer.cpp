/*
 * Writes PendingSave objects one at a time, in queue order, on a thread started by the first
 * enqueue(). run() takes each save out under mutex_ and writes it with the lock released. flush()
 * waits on idle_ until the queue is empty and no write is in progress.
 */
#include "save_writer.h"

#include <pthread.h>

#include <cstdlib>

namespace tolvane {

SaveWriter& SaveWriter::shared() {
  static SaveWriter* writer = [] {
    auto* made = new SaveWriter;  // never destroyed: the thread may outlive static destructors
    // The fork handlers hold mutex_ across fork(), so the child never inherits it mid-change; the
    // child then resets its state through forked().
    pthread_atfork([] { shared().mutex_.lock(); }, [] { shared().mutex_.unlock(); },
                   [] { shared().forked(); });
    std::atexit([] { shared().flush(); });
    return made;
  }();
  return *writer;
}

void SaveWriter::enqueue(std::shared_ptr<PendingSave> save) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(save));
    if (!thread_) {
      thread_ = new std::thread([this] { run(); });
      pthread_setname_np(thread_->native_handle(), "tolvane-saves");
      threadId_ = thread_->get_id();
    }
  }
  wake_.notify_one();
}

void SaveWriter::flush() {
  std::unique_lock lock(mutex_);
  // On the writer thread busy_ stays true while a save writes, so waiting here would never end.
  if (std::this_thread::get_id() == threadId_) return;
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SaveWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !queue_.empty(); });
    std::shared_ptr<PendingSave> save = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    save->writeOut();
    save.reset();  // the last owner may be this thread
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void SaveWriter::forked() {
  mutex_.unlock();
  queue_.clear();
  busy_ = false;
  thread_ = nullptr;  // not ours to join or destroy
  threadId_ = {};
}

}  // namespace tolvane
