// A monitored list that arrives (or changes) while an activity is in progress.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/tracking/log_capture.h"
#include "trellivo/tracking/monitored_apps.h"
#include "trellivo/tracking/tracker.h"

namespace trellivo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Sent {
  std::int64_t start;
  std::int64_t length;
  std::string owner;
  friend bool operator==(const Sent&, const Sent&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.start << ", " << s.length << ", \"" << s.owner << "\"}";
  }
};

class Reclassify_test : public ::testing::Test {
 protected:
  // The list as the apps stream's receiving task hands it over.
  void publish(const std::set<std::string>& owners) {
    TRVX::Apps_list list;
    for (const auto& owner : owners) {
      TRVX::App_info entry;
      entry.App_name = owner;
      entry.App_cat_nb = 5;
      list.Apps_info.emplace_back(entry);
    }
    apps.udpate_monitored_apps(&list);
  }
  void hold(std::int64_t from, std::int64_t to, const std::string& owner) {
    for (now = from; now <= to; ++now) {
      tracker.process_win_info(R"({"Title":"t )" + owner + R"(","Owner":{"Name":")" + owner + "\"}}\n");
    }
  }
  std::vector<Sent> sent() {
    std::vector<Sent> out;
    while (acts.size() > 0) {
      const auto a = acts.take();
      out.push_back({a.Timestamp, a.Duration, a.Owner->Name});
    }
    return out;
  }

  std::int64_t now = 0;
  testing::Log_capture log;
  Monitored_apps apps{log.logger(), {}};  // empty: a fresh install before its first list
  Bounded_queue<QARTA::Window_info> acts{1000};
  Bounded_queue<TRVX::Doc> docs{100};
  Tracker tracker{Tracker_ports{
      .act_stream_writes = acts,
      .docs_stream_writes = docs,
      .now = [this] { return now; },
      .is_offline = [] { return false; },
      .reconnect = [] {},
      .is_a_monitored_app = [this](const QARTA::Window_info& w) { return apps.is_a_monitored_app(w); },
      .log = log.logger(),
      .start_task = [](std::function<void()> job) { job(); },
      .monitored_generation = [this] { return apps.generation(); },
  }};
};

TEST_F(Reclassify_test, TheWindowInFrontAtStartUpIsSentInFullWhenTheFirstListComesASecondLater) {
  hold(0, 0, "Editor");
  publish({"Editor"});
  hold(1, 29, "Editor");
  hold(30, 35, "Mail");
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 30, "Editor"}));
}

TEST_F(Reclassify_test, APendingCandidateIsClassifiedAgainToo) {
  publish({"Editor"});
  hold(0, 9, "Editor");
  hold(10, 11, "Mail");  // pending, unmonitored
  publish({"Editor", "Mail"});
  hold(12, 20, "Mail");
  hold(21, 26, "Editor");
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 10, "Editor"}, Sent{10, 11, "Mail"}));
}

TEST_F(Reclassify_test, AMergedUnmonitoredActivityGivesBackTheTimeItAbsorbedWhenItTurnsMonitored) {
  hold(0, 9, "Game");
  hold(10, 29, "Editor");  // promoted at 15, merged with Game: starts at 0
  EXPECT_THAT(sent(), IsEmpty());
  publish({"Editor"});
  hold(30, 39, "Editor");
  hold(40, 45, "Mail");
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 10, ""}, Sent{10, 30, "Editor"}));
}

TEST_F(Reclassify_test, AListThatNoLongerNamesTheApplicationStripsTheActivityInProgress) {
  publish({"Editor", "Mail"});
  hold(0, 9, "Editor");
  publish({"Mail"});
  hold(10, 19, "Editor");
  hold(20, 25, "Mail");
  EXPECT_THAT(sent(), ElementsAre(Sent{0, 20, ""}));
}

TEST_F(Reclassify_test, AMissingListIsNoNewList) {
  publish({"Editor"});
  const auto generation = apps.generation();
  apps.udpate_monitored_apps(nullptr);
  EXPECT_EQ(apps.generation(), generation);
}

}  // namespace
}  // namespace trellivo
