// SPDX-License-Identifier: MIT
// The windows' event pump: a scan calls it at every folder. Events posted inside the program are
// delivered at every call; the window system and the timers are asked at most once a
// millisecond, and never left waiting longer.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>

#include <gtest/gtest.h>

#include "app/Start.h"

namespace bramblet {
namespace {

class Counter final : public QObject {
 public:
  int received = 0;
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) {
      ++received;
      return true;
    }
    return QObject::event(event);
  }
};

TEST(EventPump, PostedEventsAtEveryPumpTimersWithinAMillisecond) {
  PumpWindowEvents();  // the window system was just asked: the next pumps within a millisecond
                       // only deliver posted events
  Counter counter;
  for (int i = 1; i <= 3; ++i) {
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    PumpWindowEvents();
    EXPECT_EQ(counter.received, i);
  }

  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  const auto start = std::chrono::steady_clock::now();
  while (!fired && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
    PumpWindowEvents();
  }
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace bramblet
