#include "trellivo/shell/poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "trellivo/shell/lifecycle.h"

namespace trellivo {
namespace {

// A poll that blocks until the test lets it finish, so ticks can be fired while it runs.
struct Gated_poll {
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  int released = 0;

  void poll() {
    std::unique_lock lock(mutex);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return released >= started; });
  }
  void wait_started(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    cv.notify_all();
  }
};

TEST(Poller, TicksFiredDuringAPollCollapseIntoOne) {
  Gated_poll gate;
  std::atomic<int> stops = 0;
  Poller poller([&] { gate.poll(); }, [&] { ++stops; });
  std::thread runner([&] { poller.run(); });

  poller.fire_tick();
  gate.wait_started(1);
  for (int i = 0; i < 5; ++i) poller.fire_tick();  // all while the first poll runs
  gate.release();
  gate.wait_started(2);  // the one held tick
  gate.release();

  poller.request_stop();
  runner.join();
  EXPECT_EQ(gate.started, 2);
  EXPECT_EQ(stops, 1);
}

TEST(Poller, StopRequestWaitsUntilTheStopIsHandled) {
  std::atomic<bool> saved = false;
  Poller poller([] {}, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    saved = true;
  });
  std::thread runner([&] { poller.run(); });
  poller.request_stop();  // whether or not run() has started, the save is done on return
  EXPECT_TRUE(saved);
  runner.join();
}

TEST(Poller, AStopBeforeTheLoopStartsIsHandledOnceAndTheLoopNeverPolls) {
  int stops = 0;
  int polls = 0;
  Poller poller([&] { ++polls; }, [&] { ++stops; });
  poller.request_stop();
  poller.fire_tick();
  poller.run();
  poller.request_stop();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(polls, 0);
}

TEST(Poller, AStopCutsARunningPollShortThroughTheInterrupt) {
  std::mutex mutex;
  std::condition_variable cv;
  bool polling = false;
  bool interrupted = false;
  std::atomic<int> stops = 0;
  Poller poller(
      [&] {
        std::unique_lock lock(mutex);
        polling = true;
        cv.notify_all();
        cv.wait(lock, [&] { return interrupted; });  // a probe that would never end by itself
      },
      [&] { ++stops; },
      [&] {
        std::lock_guard lock(mutex);
        interrupted = true;
        cv.notify_all();
      });
  std::thread runner([&] { poller.run(); });
  poller.fire_tick();
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return polling; });
  }
  EXPECT_TRUE(poller.request_stop());
  EXPECT_EQ(stops, 1);
  runner.join();
}

TEST(Ticker, FiresUntilStopped) {
  std::promise<void> three;
  std::atomic<int> ticks = 0;
  Ticker ticker(std::chrono::milliseconds(1), [&] {
    if (++ticks == 3) three.set_value();
  });
  three.get_future().wait();
  ticker.stop();
  const int after_stop = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ticks, after_stop);
}

TEST(Lifecycle, EveryExitDeliversTheStopRequestFirst) {
  std::vector<std::string> events;
  std::mutex mutex;
  auto note = [&](std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  };
  Lifecycle life([&](int status) { note("exit " + std::to_string(status)); });
  life.exit_process(0);  // no poller yet: exits directly
  Poller poller([] {}, [&] { note("saved"); });
  std::thread runner([&] { poller.run(); });
  life.attach_poller(&poller);
  life.exit_process(0);
  runner.join();
  EXPECT_EQ(events, (std::vector<std::string>{"exit 0", "saved", "exit 0"}));
}

TEST(Lifecycle, AStopHandlingThatDoesNotEndDoesNotHoldTheExit) {
  std::promise<void> never;
  std::promise<void> handling;
  std::atomic<int> overdue = 0;
  std::promise<int> exited;
  std::promise<void> polled;
  Lifecycle life([&](int status) { exited.set_value(status); }, std::chrono::milliseconds(100), [&] { ++overdue; });
  Poller poller([&] { polled.set_value(); }, [&] {
    handling.set_value();
    never.get_future().wait();  // a save stuck on a disk that does not answer
  });
  std::thread runner([&] { poller.run(); });
  // The loop runs (one poll done), so the stop is handled on its thread.
  poller.fire_tick();
  polled.get_future().wait();
  life.attach_poller(&poller);
  life.exit_process(0);
  EXPECT_EQ(exited.get_future().get(), 0);
  EXPECT_EQ(overdue, 1);
  handling.get_future().wait();
  never.set_value();
  runner.join();
}

}  // namespace
}  // namespace trellivo
