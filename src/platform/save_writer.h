#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane {

// What the writer writes: told to on the writer thread, as often as it was handed over.
class PendingSave {
 public:
  virtual ~PendingSave() = default;
  virtual void writeOut() = 0;
};

// The one thread that writes the documents, in the order their saves came. Lives as long as the
// process; a child made by fork() starts its own when it saves.
class SaveWriter {
 public:
  static SaveWriter& shared();

  // With the save's own mutex held.
  void enqueue(std::shared_ptr<PendingSave> save);

  // Waits until every save handed over so far has been written (or has failed); at once on the
  // writer thread itself.
  void flush();

 private:
  SaveWriter() = default;
  void run();
  // In a child of fork(): the parent's thread and its queue are the parent's.
  void forked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<PendingSave>> queue_;
  bool busy_ = false;
  std::thread* thread_ = nullptr;
  std::thread::id threadId_;
};

}  // namespace tolvane
