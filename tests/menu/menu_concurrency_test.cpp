// Changes arrive from several tasks before and while the menu is being built, and picks come
// from several threads at once.
#include <gtest/gtest.h>

#include <map>

#include "menu_fixture.h"

namespace trellivo {
namespace {

using testing::Menu_fixture;

TEST(Menu_concurrency_test, ChangesWaitForTheMenuAndPicksStayConsistent) {
  Menu_fixture f;
  ASSERT_TRUE(f.translations.merge_json(R"({"en": {"Working on": "Working on", "Offline": "Offline"}})", {}));
  f.create();

  constexpr int fav_count = 4;
  std::thread writers[] = {
      std::thread([&] {
        for (int i = 0; i < fav_count; ++i) {
          f.menu->add_fav(TRVX::Favorite{.Project_id = std::uint64_t(100 + i),
                                         .Cat_idx = std::uint16_t(i),
                                         .Name = "Fav " + std::to_string(i)});
        }
      }),
      std::thread([&] {
        for (int i = 0; i < 20; ++i) f.menu->add_task(TRVX::Project{.Name = "Task " + std::to_string(i)});
      }),
      std::thread([&] {
        for (int i = 0; i < 50; ++i) f.menu->rebuild_menu();
      }),
      std::thread([&] {
        for (int i = 0; i < 50; ++i) {
          f.menu->refresh_categories({TRVX::App_info{.App_name = "*", .App_cat_nb = std::uint16_t(i % 26)}});
        }
      }),
      std::thread([&] {
        for (int i = 0; i < 50; ++i) f.menu->update_working_on_menu(TRVX::Event{.Doc_name = "doc"});
      }),
      // The pause's state is told before, during and after the build; the last one told stays.
      std::thread([&] {
        for (int i = 0; i < 51; ++i) f.menu->show_paused(i % 2 == 0);
      }),
  };
  f.build();
  for (auto& w : writers) w.join();

  const auto now_items = f.tray.children(f.m.mNow);
  const auto before_items = f.tray.children(f.m.mBefore);
  ASSERT_EQ(now_items.size(), std::size_t(fav_count));
  ASSERT_EQ(f.tray.children(f.m.mTasks).size(), 20u);
  EXPECT_EQ(f.tray.children(f.m.mMon).size(), 26u);
  EXPECT_TRUE(f.entry(f.m.mMon_items[49 % 26]).enabled);
  EXPECT_EQ(f.tray.tooltip(), "Trellivo - ");

  constexpr int picks_per_thread = 25;  // every fifth under "Just finished working on"
  std::thread pickers[fav_count];
  for (int t = 0; t < fav_count; ++t) {
    pickers[t] = std::thread([&, t] {
      for (int i = 0; i < picks_per_thread; ++i) {
        f.tray.click(i % 5 == 4 ? before_items[t].item : now_items[t].item);
        f.tray.click(f.m.mWorkingOn);
      }
    });
  }
  // The project a start replaces (the one started last) has been stopped by then: by the stop
  // sent right before the start, or earlier by the working-on item or a "Just finished" pick. The
  // clock stands still, so a stop stamped before it is one a pick sends for the working-on project
  // it replaces; that one goes out only while the project has not been stopped since its start.
  const std::int64_t t0 = f.now.load();
  std::uint64_t current = 0;
  std::map<std::uint64_t, bool> stopped_since_start;
  for (int starts = 0; starts < fav_count * (picks_per_thread - picks_per_thread / 5);) {
    const auto n = f.notifs.take();
    if (n.Message == "Manual start") {
      ++starts;
      EXPECT_EQ(n.Event_cat_idx, n.Event_id - 100);
      EXPECT_EQ(n.Subject, "Fav " + std::to_string(n.Event_id - 100));
      if (current != 0 && current != n.Event_id) {
        EXPECT_TRUE(stopped_since_start[current]) << current;
      }
      stopped_since_start[n.Event_id] = false;
      current = n.Event_id;
      continue;
    }
    ASSERT_EQ(n.Message, "Manual stop");
    if (n.Timestamp_s < t0) {
      EXPECT_EQ(n.Event_id, current);
      EXPECT_EQ(n.Event_cat_idx, current - 100);
      EXPECT_FALSE(stopped_since_start[current]) << "stopped twice: " << current;
    }
    stopped_since_start[n.Event_id] = true;
  }
  for (auto& p : pickers) p.join();
  const auto state = f.menu->working_on();
  EXPECT_EQ(state.cur_project_name, "Fav " + std::to_string(state.cur_project_id - 100));
  EXPECT_EQ(state.cur_cat_idx, state.cur_project_id - 100);
}

}  // namespace
}  // namespace trellivo
