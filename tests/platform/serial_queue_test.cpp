/*
 * Checks SerialQueue: blocks given to async() run one at a time in submission order on a single
 * thread other than the caller's, sync() returns after all earlier blocks, and destroying the
 * queue runs what is still queued.
 */
#include "platform/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tolvane;

namespace {

TEST(SerialQueueTest, RunsBlocksOneAtATimeInOrderOnItsOwnThread) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::thread::id worker;
  {
    SerialQueue queue("cn.orvik.tolvane.test");
    for (int i = 0; i < 200; ++i) {
      queue.async([&, i] {
        // order is pushed without a lock; the running counter shows whether two blocks ever ran at
        // once.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        worker = std::this_thread::get_id();
        EXPECT_TRUE(queue.isCurrent());
        running.fetch_sub(1);
      });
    }
    int seen = -1;
    queue.sync([&] { seen = static_cast<int>(order.size()); });
    EXPECT_EQ(seen, 200) << "sync runs after everything queued before it";
    EXPECT_FALSE(queue.isCurrent());
    queue.async([&] { order.push_back(200); });
  }  // the destructor runs what is still queued
  ASSERT_EQ(order.size(), 201u);
  for (int i = 0; i <= 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
