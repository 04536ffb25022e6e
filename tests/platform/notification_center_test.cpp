/*
 * Tests NotificationCenter, where observers are added per notification name, optionally tied to a
 * QObject context, and return an id for removal. A post from the main thread calls that name's
 * observers at once, in the order they were added. A post from another thread is delivered later
 * on the main thread, in posting order. Observers added or removed during a delivery only take
 * effect for later posts, and an observer ends when its context is destroyed.
 */
#include "platform/notification_center.h"

#include <QThread>

#include <gtest/gtest.h>
#include <memory>

#include "support/wait.h"

using namespace tolvane;

namespace {

TEST(NotificationCenterTest, MainThreadPostsReachObserversSynchronouslyInRegistrationOrder) {
  NotificationCenter center;
  QStringList calls;
  center.addObserver("a", nullptr, [&](const Notification& n) {
    calls << "first:" + n.userInfo.value("k").toString();
  });
  center.addObserver("b", nullptr, [&](const Notification&) { calls << "other name"; });
  center.addObserver("a", nullptr, [&](const Notification&) { calls << "second"; });

  center.post("a", {{"k", "v"}});
  // The observer for another name is not called; userInfo reaches the observer unchanged.
  EXPECT_EQ(calls, (QStringList{"first:v", "second"}));
}

TEST(NotificationCenterTest, PostsFromOtherThreadsArriveOnTheMainThreadInOrder) {
  NotificationCenter center;
  QList<int> received;
  QThread* deliveredOn = nullptr;
  center.addObserver("n", nullptr, [&](const Notification& n) {
    received << n.userInfo.value("i").toInt();
    deliveredOn = QThread::currentThread();
  });

  std::unique_ptr<QThread> poster(QThread::create([&] {
    for (int i = 0; i < 50; ++i) center.post("n", {{"i", i}});
  }));
  poster->start();
  // The posting thread has finished, but the main thread has not yet run its events, so nothing
  // has been delivered.
  poster->wait();
  EXPECT_TRUE(received.isEmpty()) << "a post from another thread must not run its observers there";
  ASSERT_TRUE(test::waitUntil([&] { return received.size() == 50; }));
  // All 50 posts arrive in the order they were sent.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(received[i], i);
  EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST(NotificationCenterTest, ObserversEndWithTheirContextOrWhenRemoved) {
  NotificationCenter center;
  int contextCalls = 0, removedCalls = 0, lateCalls = 0;
  auto context = std::make_unique<QObject>();
  // Tied to context, so this observer ends when the context object is destroyed.
  center.addObserver("n", context.get(), [&](const Notification&) { ++contextCalls; });
  NotificationCenter::ObserverId removed = 0;
  // An observer that removes a later one and adds a new one while a post is delivered.
  center.addObserver("n", nullptr, [&](const Notification&) {
    // Removes the third observer before the delivery reaches it.
    center.removeObserver(removed);
    center.addObserver("n", nullptr, [&](const Notification&) { ++lateCalls; });
  });
  removed = center.addObserver("n", nullptr, [&](const Notification&) { ++removedCalls; });

  center.post("n");
  EXPECT_EQ(contextCalls, 1);
  EXPECT_EQ(removedCalls, 0) << "removed during the delivery";
  EXPECT_EQ(lateCalls, 0) << "added during the delivery: waits for the next post";

  context.reset();
  // The second post runs the remover again, which adds yet another observer; a lateCalls of 1
  // shows that this one also waits for the next post.
  center.post("n");
  EXPECT_EQ(contextCalls, 1);
  EXPECT_EQ(lateCalls, 1);
}

}  // namespace
