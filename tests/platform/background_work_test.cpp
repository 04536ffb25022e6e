#include "platform/background_work.h"

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace tolvane {
namespace {

// Work that runs long in the background leaves the drawing of the waiting thread free: Qt splits
// a large fill across the threads of its global pool and waits for every part.
TEST(BackgroundWorkTest, LongWorkDoesNotHoldUpDrawing) {
  const int works = QThreadPool::globalInstance()->maxThreadCount();
  QSemaphore gate;
  QSemaphore drawn;
  std::atomic<bool> released = false;
  std::atomic<int> finished = 0;
  std::vector<QCoro::Task<>> tasks;
  for (int i = 0; i < works; ++i) {
    tasks.push_back([](QSemaphore& gate, std::atomic<int>& finished) -> QCoro::Task<> {
      auto waiting = inBackground([&gate] {
        gate.acquire();
        return true;
      });
      co_await std::move(waiting);
      ++finished;
    }(gate, finished));
  }
  // Lets the work go once drawn, or at the latest after a bound no drawing comes near.
  std::thread releaser([&] {
    drawn.tryAcquire(1, 60'000);
    released = true;
    gate.release(works);
  });

  QImage image(2000, 2000, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 0, 0, 128));
  painter.drawEllipse(image.rect());
  painter.end();
  EXPECT_FALSE(released) << "the drawing waited for the background work";
  drawn.release();
  releaser.join();
  EXPECT_TRUE(test::waitUntil([&] { return finished == works; }));
}

}  // namespace
}  // namespace tolvane
