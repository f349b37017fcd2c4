/*
 * Checks the tray menu against a headless tray, a translation table and a fixture that records
 * browser launches, pause requests, notifications and log lines. Each test first builds the menu,
 * either with start() or with create() then build(), and then drives it through tray clicks and
 * direct calls on the menu. It checks the fixed items and category children, the pause item,
 * retranslation by rebuild_menu, web addresses, launch failures, category refreshes and the
 * working-on title.
 */
#include "trellivo/menu/menu.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "menu_fixture.h"

namespace trellivo {
namespace {

using testing::Menu_fixture;

// Keys that english_table maps to themselves in "en", so a title or tooltip found in the tray
// matches its key unchanged.
constexpr const char* english_keys[] = {
    "Offline", "Not connected to the server", "TODO", "Your next tasks", "New task",
    "Add a new task to your TODO list", "Working on", "Information about the project you are working on",
    "Open web app", "Open the web app", "Just finished working on",
    "Notify of the project you just finished working on", "Now working on",
    "Notify of the project you are working on", "App monitoring", "Show the applications being monitored",
    "Pause tracking", "Record nothing until you resume", "Resume tracking", "Record your activities again",
    "Tracking paused", "Quit", "Quit the application"};

// Each key is written with a trailing comma, so the "Category 3" entry must stay last to close the
// "en" object as valid JSON; "fr" covers only four keys so tests can see what a missing text
// gives.
std::string english_table() {
  std::string json = R"({"en": {)";
  for (const char* key : english_keys) json += std::string("\"") + key + "\": \"" + key + "\",";
  json += R"("Category 3": "Third category"}, "fr": {"Offline": "Hors ligne", "Working on": "En cours", "TODO": "A faire", "Category 3": "Catégorie 3"}})";
  return json;
}

class Menu_test : public ::testing::Test {
 protected:
  // The empty callback ignores unsupported languages; the menu must not be built before this table
  // is loaded.
  void SetUp() override { ASSERT_TRUE(f.translations.merge_json(english_table(), {})); }
  Menu_fixture f;
};

TEST_F(Menu_test, BuildsTheFixedItemsInOrderWithTheirTextsAndStates) {
  f.start();
  struct Expected {
    std::string title, tooltip;
    bool enabled;
  };
  const Expected top[] = {
      {"Offline", "Not connected to the server", true},
      {"TODO: ", "Your next tasks", true},
      {"New task", "Add a new task to your TODO list", true},
      {"Working on: ", "Information about the project you are working on", false},
      {"", "", true},  // separator
      {"Open web app", "Open the web app", true},
      {"Just finished working on", "Notify of the project you just finished working on", false},
      {"Now working on", "Notify of the project you are working on", false},
      {"App monitoring", "Show the applications being monitored", true},
      {"Pause tracking", "Record nothing until you resume", true},
      {"Quit", "Quit the application", true},
  };
  // Entries with a parent are children such as categories, favourites and tasks, so only top-level
  // items are compared with the list above.
  std::vector<Headless_tray::Entry> shown;
  for (const auto& e : f.tray.entries()) {
    if (!e.parent) shown.push_back(e);
  }
  ASSERT_EQ(shown.size(), std::size(top));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].title, top[i].title);
    EXPECT_EQ(shown[i].tooltip, top[i].tooltip);
    EXPECT_EQ(shown[i].enabled, top[i].enabled);
  }
  // Index 4 of the expected list is the only separator.
  EXPECT_TRUE(shown[4].separator);

  const auto categories = f.tray.children(f.m.mMon);
  // 26 category children, numbered 0 to 25, each titled by its number.
  ASSERT_EQ(categories.size(), 26u);
  for (std::size_t nb = 0; nb < categories.size(); ++nb) {
    // Untranslated at build, even where a translation exists.
    EXPECT_EQ(categories[nb].title, "Category " + std::to_string(nb));
    EXPECT_EQ(categories[nb].tooltip, categories[nb].title);
    EXPECT_FALSE(categories[nb].enabled);
    EXPECT_EQ(categories[nb].item, f.m.mMon_items[nb]);
  }
}

// The pause item asks for the other state than the one shown; what it shows, and the tray's
// title, follow the state it is told, in every language, whether told before or after the build.
TEST_F(Menu_test, PauseItemAsksForTheOtherStateAndShowsTheStateItIsTold) {
  f.create();
  // The state is given before build(), so build() must read the stored state rather than assume
  // "not paused".
  f.menu->show_paused(true);  // a pause carried over a restart is known before the menu exists
  f.build();
  EXPECT_EQ(f.entry(f.m.mPause).title, "Resume tracking");
  EXPECT_EQ(f.entry(f.m.mPause).tooltip, "Record your activities again");
  EXPECT_EQ(f.tray.tooltip(), "Trellivo - Tracking paused");
  // While paused, a click asks for false, which means resume, and the item keeps its title until
  // show_paused is called.
  ASSERT_TRUE(f.tray.click(f.m.mPause));
  EXPECT_EQ(f.pause_request(1), false);
  // Nothing changes until the pause says so: a second click asks again.
  ASSERT_TRUE(f.tray.click(f.m.mPause));
  EXPECT_EQ(f.pause_request(2), false);

  // Only show_paused changes the shown state; the next click then asks for true.
  f.menu->show_paused(false);
  EXPECT_EQ(f.entry(f.m.mPause).title, "Pause tracking");
  EXPECT_EQ(f.entry(f.m.mPause).tooltip, "Record nothing until you resume");
  EXPECT_EQ(f.tray.tooltip(), "Trellivo");
  ASSERT_TRUE(f.tray.click(f.m.mPause));
  EXPECT_EQ(f.pause_request(3), true);

  f.menu->show_paused(true);
  // French gets a title and the tray text but no text for the resume tooltip, which shows as empty
  // rather than falling back to English.
  ASSERT_TRUE(f.translations.merge_json(
      R"({"fr": {"Resume tracking": "Reprendre le suivi", "Tracking paused": "Suivi suspendu"}})", {}));
  f.translations.set_lang("fr");
  f.menu->rebuild_menu();
  EXPECT_EQ(f.entry(f.m.mPause).title, "Reprendre le suivi");
  EXPECT_EQ(f.entry(f.m.mPause).tooltip, "");
  EXPECT_EQ(f.tray.tooltip(), "Trellivo - Suivi suspendu");
}

TEST(Menu_empty_table_test, ItemsHaveEmptyTextsButStillReact) {
  Menu_fixture f;
  ASSERT_TRUE(f.translations.merge_json(R"({"en": {}})", {}));
  f.start();
  for (const auto& e : f.tray.entries()) {
    if (e.parent) continue;  // category names are not looked up at build
    // With no texts a title is empty, or ": " for the two items that append a colon.
    EXPECT_TRUE(e.title.empty() || e.title == ": ") << e.title;
    EXPECT_EQ(e.tooltip, "");
  }
  EXPECT_TRUE(f.tray.click(f.m.mWeb));
  // A click still reaches the handler, and with no server named the default host is used.
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html");
}

TEST_F(Menu_test, RetranslationUsesTheCurrentLanguageWithoutFallBack) {
  f.start();
  // The title set by hand is overwritten by rebuild_menu, which sets every fixed item again from
  // its key.
  f.tray.set_title(f.m.mConnected, "Connected");
  f.menu->rebuild_menu();
  // Unlike build, rebuild_menu looks up category names, so "Category 3" now shows its "en" text.
  EXPECT_EQ(f.entry(f.m.mMon_items[3]).title, "Third category");
  f.translations.set_lang("fr");
  f.menu->rebuild_menu();
  EXPECT_EQ(f.entry(f.m.mConnected).title, "Hors ligne");
  EXPECT_EQ(f.entry(f.m.mTasks).title, "A faire: ");
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "En cours: ");
  EXPECT_EQ(f.entry(f.m.mQuit).title, "");  // no French text, no English either
  EXPECT_EQ(f.entry(f.m.mMon_items[3]).title, "Catégorie 3");
  // "Category 4" has no French entry, so its title becomes empty.
  EXPECT_EQ(f.entry(f.m.mMon_items[4]).title, "");

  // For a language with no table every lookup gives an empty text.
  f.translations.set_lang("xx");
  f.menu->rebuild_menu();
  for (const auto& e : f.tray.entries()) {
    if (e.separator) continue;
    EXPECT_TRUE(e.title.empty() || e.title == ": ") << e.title;
    EXPECT_EQ(e.tooltip, "");
  }
}

TEST_F(Menu_test, RetranslationDropsShownProjectAndTaskButKeepsEnabledStates) {
  f.start();
  // Category 2 places the favourite under "Now working on"; its child is picked below to start
  // work on it.
  f.menu->add_fav(TRVX::Favorite{.Project_id = 7, .Cat_idx = 2, .Name = "Alpha"});
  f.menu->add_task(TRVX::Project{.Name = "Write report"});
  const auto now_alpha = f.tray.children(f.m.mNow).at(0).item;
  const auto task = f.tray.children(f.m.mTasks).at(0).item;
  ASSERT_TRUE(f.tray.click(now_alpha));
  ASSERT_TRUE(f.tray.click(task));
  // Taking the notification waits until the start has been sent, so the titles below are settled.
  f.notifs.take();  // the pick is complete once its start is sent
  ASSERT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: Alpha");
  ASSERT_TRUE(f.shows(f.m.mTasks, "TODO: Write report"));
  // The tasks item becomes enabled some time after the click, so the test polls instead of reading
  // it once.
  ASSERT_TRUE(f.tray.wait_until([&](const Headless_tray& t) { return t.entry(f.m.mTasks).enabled; }));
  f.menu->refresh_categories({TRVX::App_info{.App_name = "*", .App_cat_nb = 5}});

  // Rebuilding clears the project and task from the titles but leaves every enabled state,
  // including those set by the pick and the refresh, as it was.
  f.menu->rebuild_menu();
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "Working on: ");
  EXPECT_TRUE(f.entry(f.m.mWorkingOn).enabled);
  EXPECT_EQ(f.entry(f.m.mTasks).title, "TODO: ");
  EXPECT_TRUE(f.entry(f.m.mMon_items[5]).enabled);
  EXPECT_TRUE(f.entry(f.m.mBefore).enabled);
  // Favourite children are not retranslated; their title is the project name.
  EXPECT_EQ(f.tray.children(f.m.mNow).at(0).title, "Alpha");
}

TEST_F(Menu_test, NewTaskAndWebAddressesFollowTheServerHostOnceKnown) {
  f.start();
  ASSERT_TRUE(f.tray.click(f.m.mNewTask));
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html?preopen=new_task");
  // Once a server is named, its host is lowercased and port 443 is written out, unlike the default
  // address.
  f.set_target_server("Eu1.Trellivo.NET");
  ASSERT_TRUE(f.tray.click(f.m.mNewTask));
  EXPECT_EQ(f.opened(2), "https://eu1.trellivo.net:443/app.html?preopen=new_task");
  // The connection item opens the same web app address as the web item.
  ASSERT_TRUE(f.tray.click(f.m.mConnected));
  EXPECT_EQ(f.opened(3), "https://eu1.trellivo.net:443/app.html");
  ASSERT_TRUE(f.tray.click(f.m.mWeb));
  EXPECT_EQ(f.opened(4), "https://eu1.trellivo.net:443/app.html");
}

TEST_F(Menu_test, FailedBrowserOrBadAddressIsLoggedAndQuitStillWorks) {
  f.start();
  // The next launch fails with this text, yet opened(1) still records the address it was given.
  f.fail_next_open("exit status 1");
  ASSERT_TRUE(f.tray.click(f.m.mWeb));
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html");
  // A host with a space cannot be parsed, so the new-task click logs an error instead of opening
  // anything.
  f.set_target_server("bad host");
  ASSERT_TRUE(f.tray.click(f.m.mNewTask));
  ASSERT_TRUE(f.tray.click(f.m.mQuit));
  EXPECT_EQ(f.exit_status(), 0);
  EXPECT_TRUE(f.tray.quit_requested());

  // The launch failure is logged by the launch's own task, so the two lines may come in either order.
  auto lines = f.wait_lines(2);
  ASSERT_EQ(lines.size(), 2u);
  // Moves the line holding "exit status" ahead of the other, so the checks below do not depend on
  // the order in which the two arrived.
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.find("exit status") != std::string::npos && b.find("exit status") == std::string::npos;
  });
  EXPECT_NE(lines[0].find("[ERROR] exit status 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[ERROR] parse \"https://bad host:443/app.html?preopen=new_task\": invalid host"),
            std::string::npos)
      << lines[1];
}

TEST_F(Menu_test, ABrowserThatStaysInFrontHoldsNoLaterClick) {
  f.start();
  // Launches started from now on stay open until release_opens.
  f.hold_opens();
  ASSERT_TRUE(f.tray.click(f.m.mWeb));
  EXPECT_EQ(f.opened(1), "https://app.trellivo.com/app.html");
  // The second click is handled, and its address opened, while the first launch is still held.
  ASSERT_TRUE(f.tray.click(f.m.mNewTask));  // the first browser is still open
  EXPECT_EQ(f.opened(2), "https://app.trellivo.com/app.html?preopen=new_task");
  ASSERT_TRUE(f.tray.click(f.m.mQuit));
  EXPECT_EQ(f.exit_status(), 0);
  f.release_opens();
}

TEST_F(Menu_test, CategoryRefreshEnablesExactlyTheListedCategories) {
  f.start();
  auto enabled = [&] {
    std::vector<std::size_t> on;
    for (std::size_t nb = 0; nb < f.m.mMon_items.size(); ++nb) {
      if (f.entry(f.m.mMon_items[nb]).enabled) on.push_back(nb);
    }
    return on;
  };
  // Worked example: category 1 comes twice but is enabled once, the empty entry is skipped and 300
  // is past the 26 categories, so only 1 and 7 are enabled.
  f.menu->refresh_categories({TRVX::App_info{.App_name = "*", .App_cat_nb = 1},
                              TRVX::App_info{.App_name = "Firefox", .App_cat_nb = 1}, std::nullopt,
                              TRVX::App_info{.App_name = "psql", .App_cat_nb = 7},
                              TRVX::App_info{.App_name = "odd", .App_cat_nb = 300}});
  EXPECT_EQ(enabled(), (std::vector<std::size_t>{1, 7}));
  // A refresh replaces the previous set: 1 and 7 go off and only 25 is on.
  f.menu->refresh_categories({TRVX::App_info{.App_name = "*", .App_cat_nb = 25}});
  EXPECT_EQ(enabled(), (std::vector<std::size_t>{25}));
  // An empty list turns every category off.
  f.menu->refresh_categories({});
  EXPECT_EQ(enabled(), (std::vector<std::size_t>{}));
}

TEST_F(Menu_test, WorkingOnItemShowsTheDocumentAndTheTimeSinceWorkStarted) {
  f.start();
  f.menu->update_working_on_menu(TRVX::Event{.Doc_name = "plan.odt"});
  // With no project started, the title is the document name alone and the item stays disabled.
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "plan.odt");  // nothing worked on: no time from 1970
  EXPECT_FALSE(f.entry(f.m.mWorkingOn).enabled);

  f.menu->add_fav(TRVX::Favorite{.Project_id = 7, .Name = "Alpha"});
  ASSERT_TRUE(f.tray.click(f.tray.children(f.m.mNow).at(0).item));
  f.notifs.take();
  // 3725 seconds is 1 hour, 2 minutes and 5 seconds, shown zero-padded as 01h02m05s.
  f.now += 3725;
  f.menu->update_working_on_menu(TRVX::Event{.Doc_name = "plan.odt"});
  EXPECT_EQ(f.entry(f.m.mWorkingOn).title, "plan.odt (01h02m05s)");
  EXPECT_TRUE(f.entry(f.m.mWorkingOn).enabled);
}

}  // namespace
}  // namespace trellivo
