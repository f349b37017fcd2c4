#include <gtest/gtest.h>

#include "menu_fixture.h"

namespace trellivo {
namespace {

using testing::Menu_fixture;

const TRVX::Favorite alpha{.Project_id = 11, .Cat_idx = 3, .Name = "Alpha"};
const TRVX::Favorite beta{.Project_id = 22, .Cat_idx = 8, .Name = "Beta"};

TRVX::Notification notice(std::uint16_t type, std::uint16_t cat, std::uint64_t id, std::int64_t when,
                          std::string subject, std::string message) {
  TRVX::Notification n;
  n.Event_type = type;
  n.Event_cat_idx = cat;
  n.Event_id = id;
  n.Timestamp_s = when;
  n.Subject = std::move(subject);
  n.Message = std::move(message);
  return n;
}

class Favourites_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.translations.merge_json(R"({"en": {"Working on": "Working on", "TODO": "TODO"}})", {}));
    f.start();
  }
  Tray_item now_item(std::size_t i) { return f.tray.children(f.m.mNow).at(i).item; }
  Tray_item before_item(std::size_t i) { return f.tray.children(f.m.mBefore).at(i).item; }
  TRVX::Notification next() { return f.notifs.take(); }

  Menu_fixture f;
  const std::int64_t t0 = f.now.load();
};

TEST_F(Favourites_test, FirstFavouriteEnablesSubmenusAndDuplicatesAreSkippedOnce) {
  EXPECT_FALSE(f.entry(f.m.mBefore).enabled);
  EXPECT_FALSE(f.entry(f.m.mNow).enabled);
  f.menu->add_fav(alpha);
  f.menu->add_fav(TRVX::Favorite{.Project_id = 99, .Name = "Alpha"});
  f.menu->add_fav(beta);
  EXPECT_TRUE(f.entry(f.m.mBefore).enabled);
  EXPECT_TRUE(f.entry(f.m.mNow).enabled);
  for (auto parent : {f.m.mBefore, f.m.mNow}) {
    const auto subs = f.tray.children(parent);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].title, "Alpha");
    EXPECT_EQ(subs[0].tooltip, "Alpha");
    EXPECT_EQ(subs[1].title, "Beta");
  }
  const auto lines = f.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" Skipping duplicate favorite Alpha\n")) << lines[0];
}

TEST_F(Favourites_test, PickingUnderNowSendsStopOfThePreviousProjectThenStart) {
  f.menu->add_fav(alpha);
  f.menu->add_fav(beta);
  ASSERT_TRUE(f.tray.click(now_item(0)));
  EXPECT_EQ(next(), notice(2, 3, 11, t0, "Alpha", "Manual start"));
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: Alpha");
  EXPECT_TRUE(f.entry(f.m.mWorkingOn).enabled);

  f.now = t0 + 60;
  ASSERT_TRUE(f.tray.click(now_item(1)));
  EXPECT_EQ(next(), notice(1, 3, 11, t0 + 59, "Alpha", "Manual stop"));
  EXPECT_EQ(next(), notice(2, 8, 22, t0 + 60, "Beta", "Manual start"));

  f.now = t0 + 70;
  ASSERT_TRUE(f.tray.click(now_item(1)));  // the same project again: only its start
  EXPECT_EQ(next(), notice(2, 8, 22, t0 + 70, "Beta", "Manual start"));
  EXPECT_EQ(f.notifs.size(), 0u);
  const auto state = f.menu->working_on();
  EXPECT_EQ(state.cur_project_id, 22u);
  EXPECT_EQ(state.cur_project_name, "Beta");
  EXPECT_EQ(state.cur_cat_idx, 8);
  EXPECT_EQ(state.cur_act_start_s, t0 + 70);
}

TEST_F(Favourites_test, JustFinishedSendsTwoStopsAndKeepsTheWorkingOnProject) {
  f.menu->add_fav(alpha);
  f.menu->add_fav(beta);
  ASSERT_TRUE(f.tray.click(now_item(0)));
  next();
  f.now = t0 + 100;
  ASSERT_TRUE(f.tray.click(before_item(1)));
  EXPECT_EQ(next(), notice(1, 3, 11, t0 + 90, "Alpha", "Manual stop"));
  EXPECT_EQ(next(), notice(1, 3, 22, t0 + 100, "Beta", "Manual stop"));  // Alpha's category
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: ");
  EXPECT_FALSE(f.entry(f.m.mWorkingOn).enabled);
  const auto state = f.menu->working_on();
  EXPECT_EQ(state.cur_project_id, 11u);
  EXPECT_EQ(state.cur_act_start_s, 0);

  ASSERT_TRUE(f.tray.click(before_item(0)));  // the working-on project itself: one stop
  EXPECT_EQ(next(), notice(1, 3, 11, t0 + 100, "Alpha", "Manual stop"));
  EXPECT_EQ(f.notifs.size(), 0u);
}

TEST_F(Favourites_test, ClickingTheWorkingOnItemStopsWorkAndTellsTheServer) {
  f.menu->add_fav(alpha);
  ASSERT_TRUE(f.tray.click(now_item(0)));
  next();
  f.now = t0 + 30;
  ASSERT_TRUE(f.tray.click(f.m.mWorkingOn));
  EXPECT_EQ(next(), notice(1, 3, 11, t0 + 30, "Alpha", "Manual stop"));
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: ");
  EXPECT_FALSE(f.entry(f.m.mWorkingOn).enabled);
  EXPECT_FALSE(f.tray.click(f.m.mWorkingOn));  // disabled now

  // The click loop goes on.
  ASSERT_TRUE(f.tray.click(f.m.mWeb));
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html");
}

// Once the working-on project has been stopped, no later pick stops it again.
TEST(Favourites_stop_test, AStoppedProjectIsNotStoppedAgainByTheNextPick) {
  enum class Click { working_on, just_finished_beta, now_beta };
  struct Case {
    std::string name;
    Click stop_click;  // stops Alpha at t0 + 30
    std::vector<TRVX::Notification> stop_notices;
    Click next_click;  // at t0 + 300
    std::vector<TRVX::Notification> next_notices;
  };
  const std::int64_t t0 = 1'700'000'000;
  const Case cases[] = {
      {"working-on item, then Now: Beta", Click::working_on, {notice(1, 3, 11, t0 + 30, "Alpha", "Manual stop")},
       Click::now_beta, {notice(2, 8, 22, t0 + 300, "Beta", "Manual start")}},
      {"working-on item, then Just finished: Beta", Click::working_on,
       {notice(1, 3, 11, t0 + 30, "Alpha", "Manual stop")}, Click::just_finished_beta,
       {notice(1, 3, 22, t0 + 300, "Beta", "Manual stop")}},
      {"Just finished: Beta, then Now: Beta", Click::just_finished_beta,
       {notice(1, 3, 11, t0 + 20, "Alpha", "Manual stop"), notice(1, 3, 22, t0 + 30, "Beta", "Manual stop")},
       Click::now_beta, {notice(2, 8, 22, t0 + 300, "Beta", "Manual start")}},
  };
  for (const auto& c : cases) {
    Menu_fixture f;
    ASSERT_TRUE(f.translations.merge_json(R"({"en": {"Working on": "Working on"}})", {}));
    f.start();
    f.menu->add_fav(alpha);
    f.menu->add_fav(beta);
    const auto item = [&](Click click) {
      switch (click) {
        case Click::working_on:
          return f.m.mWorkingOn;
        case Click::just_finished_beta:
          return f.tray.children(f.m.mBefore).at(1).item;
        case Click::now_beta:
          break;
      }
      return f.tray.children(f.m.mNow).at(1).item;
    };
    f.now = t0;
    ASSERT_TRUE(f.tray.click(f.tray.children(f.m.mNow).at(0).item)) << c.name;
    EXPECT_EQ(f.notifs.take(), notice(2, 3, 11, t0, "Alpha", "Manual start")) << c.name;
    f.now = t0 + 30;
    ASSERT_TRUE(f.tray.click(item(c.stop_click))) << c.name;
    // Clicks are handled on the items' own tasks: each pick's notices arrive before the next pick.
    for (const auto& expected : c.stop_notices) EXPECT_EQ(f.notifs.take(), expected) << c.name;
    f.now = t0 + 300;
    ASSERT_TRUE(f.tray.click(item(c.next_click))) << c.name;
    for (const auto& expected : c.next_notices) EXPECT_EQ(f.notifs.take(), expected) << c.name;
    EXPECT_EQ(f.notifs.size(), 0u) << c.name;
  }
}

TEST_F(Favourites_test, StopWorkingOnResetsTheItemWithoutNotifying) {
  f.menu->add_fav(alpha);
  ASSERT_TRUE(f.tray.click(now_item(0)));
  next();
  f.menu->stop_working_on();
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: ");
  EXPECT_FALSE(f.entry(f.m.mWorkingOn).enabled);
  EXPECT_EQ(f.notifs.size(), 0u);
  EXPECT_EQ(f.menu->working_on().cur_project_id, 11u);
}

TEST_F(Favourites_test, AFullNotificationsQueueHoldsUpNoPickAndNoOtherItem) {
  f.menu->add_fav(alpha);
  // The link has stalled: the queue is full and nobody takes from it.
  TRVX::Notification filler;
  while (f.notifs.size() < f.notifs.capacity()) f.notifs.put(filler);
  ASSERT_TRUE(f.tray.click(now_item(0)));
  for (int i = 0; i < 500 && !f.entry(f.m.mWorkingOn).enabled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(f.tray.click(f.m.mWorkingOn));  // needs the pick's lock on the click loop
  ASSERT_TRUE(f.tray.click(f.m.mWeb));
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html");
  // Once the queue has room the notifications follow, in the order the picks made them.
  for (std::size_t i = 0; i < f.notifs.capacity(); ++i) next();
  EXPECT_EQ(next().Message, "Manual start");
  EXPECT_EQ(next().Message, "Manual stop");
}

TEST(Task_label_test, KeepsAtMostTwentyBytesEndingOnAWholeCharacter) {
  struct Case {
    std::string name, label;
  };
  const Case cases[] = {
      {"short", "short"},
      {"1234567890123456789012345", "12345678901234567890"},
      {"12345678901234567890", "12345678901234567890"},
      // "é" is two bytes: the 20th byte would be its first half.
      {"1234567890123456789é", "1234567890123456789"},
      // Japanese characters are three bytes: 6 whole ones fit, the 7th would be cut.
      {"日本語のタスク名です", "日本語のタス"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(task_label(c.name), c.label) << c.name;
}

TEST_F(Favourites_test, TasksAreListedEachTimeAndAClickShowsTheLabel) {
  f.tray.set_enabled(f.m.mTasks, false);  // as after a disconnection
  f.menu->add_task(TRVX::Project{.Name = "Prepare the quarterly"});
  f.menu->add_task(TRVX::Project{.Name = "Prepare the quarterly"});
  EXPECT_TRUE(f.entry(f.m.mTasks).enabled);
  const auto subs = f.tray.children(f.m.mTasks);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].title, "Prepare the quarterl");
  EXPECT_EQ(subs[0].tooltip, "Prepare the quarterl");

  f.tray.set_enabled(f.m.mTasks, false);
  ASSERT_TRUE(f.tray.click(subs[1].item));
  EXPECT_TRUE(f.shows(f.m.mTasks, "TODO: Prepare the quarterl"));
  EXPECT_TRUE(f.tray.wait_until([&](const Headless_tray& t) { return t.entry(f.m.mTasks).enabled; }));
}

}  // namespace
}  // namespace trellivo
