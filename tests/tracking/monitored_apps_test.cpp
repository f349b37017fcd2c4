#include "trellivo/tracking/monitored_apps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "categories/categories.h"
#include "tests/tracking/log_capture.h"

namespace trellivo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TRVX::App_info entry(std::string name, std::uint16_t category) {
  return TRVX::App_info{.App_name = std::move(name), .App_cat_nb = category, .Cat_idx = 0};
}

QARTA::Window_info window(std::string owner, std::int64_t category) {
  QARTA::Window_info w;
  w.Owner.emplace().Name = std::move(owner);
  w.App_cat_nb = category;
  return w;
}

class Monitored_apps_test : public ::testing::Test {
 protected:
  void publish(std::vector<std::optional<TRVX::App_info>> entries) {
    TRVX::Apps_list list;
    list.Apps_info = std::move(entries);
    apps.udpate_monitored_apps(&list);
  }

  testing::Log_capture log;
  std::vector<App_entries> refreshed;
  Monitored_apps apps{log.logger(), [this](const App_entries& shown) { refreshed.push_back(shown); }};
};

TEST(Known_prog_cat_list, NamesTheTwentySixCategories) {
  EXPECT_EQ(Known_prog_cat_list.front(), "App");
  EXPECT_EQ(Known_prog_cat_list[12], "Sys. admin");
  EXPECT_EQ(Known_prog_cat_list[17], "Drawing tool");
  EXPECT_EQ(Known_prog_cat_list[21], "Project Mgt");
  EXPECT_EQ(Known_prog_cat_list.back(), "Knowledge solutions");
  EXPECT_EQ(category_name(26), std::nullopt);
}

TEST_F(Monitored_apps_test, NothingIsMonitoredBeforeTheFirstList) {
  EXPECT_FALSE(apps.is_a_monitored_app(window("Word", 0)));
  EXPECT_FALSE(apps.is_a_monitored_app(window("", 0)));
}

TEST_F(Monitored_apps_test, CategoryEntriesAndNamedEntriesEachMonitorTheirOwn) {
  publish({entry("*", 1), entry("Word", 2)});
  struct Case {
    std::string owner;
    std::int64_t category;
    bool monitored;
  };
  const Case cases[] = {
      {"Firefox", 1, true},   // category entry, whatever the owner
      {"Unknown", 1, true},
      {"Word", 9, true},      // named entry, whatever the category
      {"Excel", 2, false},    // category 2 only through the name
      {"word", 2, false},     // letter case counts
      {"Word ", 2, false},
      {"Firefox", 65537, true},  // the category is compared as 16 bits
      {"Firefox", -65535, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apps.is_a_monitored_app(window(c.owner, c.category)), c.monitored) << c.owner << " " << c.category;
  }
}

TEST_F(Monitored_apps_test, ANewListReplacesTheOldOneAndAMissingListIsIgnored) {
  publish({entry("Word", 8)});
  apps.udpate_monitored_apps(nullptr);
  EXPECT_TRUE(apps.is_a_monitored_app(window("Word", 8)));
  EXPECT_EQ(refreshed.size(), 1u);

  log.clear();
  publish({});
  EXPECT_FALSE(apps.is_a_monitored_app(window("Word", 8)));
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Updated monitored app categories: "));
  ASSERT_EQ(refreshed.size(), 2u);
  EXPECT_THAT(refreshed.back(), IsEmpty());
}

TEST_F(Monitored_apps_test, TheDebugLineNamesEveryEntrysCategoryInListOrder) {
  publish({entry("*", 1), entry("Notepad", 4), std::nullopt, entry("Console", 4), entry("Robot", 30)});
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Updated monitored app categories: Browser System System "));
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].size(), 3u) << "entries without a category name get no menu item";
  EXPECT_TRUE(apps.is_a_monitored_app(window("Robot", 0))) << "but they still match";
}

TEST_F(Monitored_apps_test, ALaterEntryOfTheSameNameReplacesTheEarlierInTheMap) {
  publish({entry("Word", 8), entry("Word", 9)});
  const auto snapshot = apps.snapshot();
  ASSERT_EQ(snapshot->monitored_apps_map.size(), 1u);
  EXPECT_EQ(snapshot->monitored_apps_map.at("Word").App_cat_nb, 9);
  EXPECT_EQ(snapshot->monitored_apps_list.size(), 2u);
}

// One thread publishes lists while another classifies: every answer must come from one whole
// list (the map and the list always agree), never from a half-built one.
TEST_F(Monitored_apps_test, ClassifyingWhileListsArePublishedSeesWholeSnapshots) {
  Monitored_apps quiet{log.logger(), {}};
  const auto list_of = [](int generation) {
    TRVX::Apps_list list;
    const bool even = generation % 2 == 0;
    for (int i = 0; i < 20; ++i) list.Apps_info.push_back(entry((even ? "even" : "odd") + std::to_string(i), 3));
    list.Apps_info.push_back(entry("*", even ? 1 : 2));
    return list;
  };
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (int generation = 0; generation < 2000; ++generation) {
      const auto list = list_of(generation);
      quiet.udpate_monitored_apps(&list);
    }
    done = true;
  });
  int checked = 0;
  while (!done || checked == 0) {
    const auto snapshot = quiet.snapshot();
    const bool even = snapshot->monitored_apps_map.contains("even0");
    const bool odd = snapshot->monitored_apps_map.contains("odd0");
    if (!even && !odd) {
      EXPECT_TRUE(snapshot->monitored_apps_list.empty());
      continue;
    }
    ASSERT_NE(even, odd);
    EXPECT_EQ(snapshot->monitored_apps_map.size(), 21u);
    EXPECT_EQ(is_a_monitored_app(*snapshot, window("x", 1)), even);
    EXPECT_EQ(is_a_monitored_app(*snapshot, window("x", 2)), odd);
    EXPECT_EQ(is_a_monitored_app(*snapshot, window(even ? "even19" : "odd19", 0)), true);
    ++checked;
  }
  publisher.join();
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace trellivo
