// A day's page: what is worked out from a small record (lanes, lengths, totals, the zoomed span,
// breaks, what waits, what was sent without details) and what the HTML shows of it.
#include <gtest/gtest.h>

#include <regex>

#include "dayview/day_summary.h"
#include "dayview/local_day.h"
#include "dayview/render_day.h"
#include "tests/dayview/day_fixture.h"

namespace trellivo::dayview {
namespace {

using namespace day_fixture;
constexpr std::int64_t minute = 60;

// 2026-03-29 in Berlin, where 02:00 jumps to 03:00: 23 real hours.
constexpr std::int64_t march_29 = 1774738800;
Timeline_day spring_day() {
  Timeline_day day{"2026-03-29", march_29, march_29 + 23 * hour, {}};
  for (int h = 0; h < 23; ++h) day.hours.push_back({march_29 + h * hour, (h < 2 ? h : h + 1) * hour});
  day.hours.push_back({day.end_s, 24 * hour});
  return day;
}

// As the tray sends an activity of an application that is not monitored.
TRVX::Event stripped(std::int64_t start, std::int64_t duration) { return event(start, duration, "", 0, ""); }

Day_record record_of(const std::vector<TRVX::Event>& events) {
  Day_record record;
  for (const auto& e : events) record.activities.push_back({e, false});
  return record;
}

const std::string escaped_app = "&lt;b&gt;&quot;x&quot;&amp;&#39;y&#39;&lt;/b&gt;";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    std::string joined;
    for (std::size_t i = 1; i < it->size(); ++i) {
      if (i > 1) joined += '|';
      joined += (*it)[i].str();
    }
    out.push_back(joined);
  }
  return out;
}

Day_summary summary_of(const Day_record& record, const Timeline_day& day = utc_day()) {
  return summarise_day(record, day, 776, 0.75, 2);
}

TEST(Server_page, OneLanePerApplicationOrderedByTime) {
  const auto page = render_day_page(record_of(fixture()), utc_day());
  EXPECT_EQ(matches(page, "<g class=\"lane-group\" data-app=\"([^\"]*)\""),
            (std::vector<std::string>{"Editor", "Browser", escaped_app, "Mail"}));
  for (const char* absent : {"Yesterday only", "Tomorrow only", "Zero length", "Negative length"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST(Server_page, TotalsPerApplicationAndForTheDay) {
  const auto page = render_day_page(record_of(fixture()), utc_day());
  EXPECT_EQ(matches(page, "<tr><td>([^<]*)</td><td><span[^>]*></span>([^<]*)</td>"
                          "<td class=\"time\">([0-9:]+)</td><td class=\"time\">([0-9]+)</td>"),
            (std::vector<std::string>{"Editor|IDE|00:40:00|2", "Browser|Browser|00:30:00|2",
                                      escaped_app + "|Category 40|00:07:00|1", "Mail|Email|00:05:00|1"}));
  EXPECT_NE(page.find("<strong id=\"day-total\">01:22:00</strong>"), std::string::npos);
  EXPECT_NE(page.find("<tfoot><tr><td>Total</td><td></td><td class=\"time\">01:22:00</td>"), std::string::npos);
}

TEST(Server_page, EventsCrossingMidnightAreClippedToTheDay) {
  const auto page = render_day_page(record_of(fixture()), utc_day());
  EXPECT_NE(page.find("<title>Late reading\nBrowser \xC2\xB7 Browser\n00:00:00 \xE2\x80\x93 00:10:00, 00:10:00</title>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>Inbox\nMail \xC2\xB7 Email\n23:55:00 \xE2\x80\x93 24:00:00, 00:05:00</title>"),
            std::string::npos);
  // The shown span reaches from the first activity's hour to the end of the day, not beyond.
  EXPECT_NE(page.find(">00:00</text>"), std::string::npos);
  EXPECT_EQ(page.find(">25:00</text>"), std::string::npos);
}

TEST(Server_page, StoredTextsAreEscapedEverywhere) {
  auto events = fixture();
  events.push_back(event(march_10 + 13 * hour, 60, "Ctl\x01" "app", 2, "tab\there \x1b[31m"));
  const auto page = render_day_page(record_of(events), utc_day());
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(count(page, "</svg>"), 1u);
  EXPECT_NE(page.find("<title>&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;\n" + escaped_app), std::string::npos);
  EXPECT_NE(page.find("<tr><td>" + escaped_app + "</td>"), std::string::npos);
  EXPECT_NE(page.find("Ctl\xEF\xBF\xBD" "app"), std::string::npos);
  EXPECT_NE(page.find("tab\there \xEF\xBF\xBD[31m"), std::string::npos);
  EXPECT_EQ(page.find('\x01'), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
}

TEST(Server_page, NothingOnThePageLoadsOrRuns) {
  const auto page = render_day_page(record_of(fixture()), utc_day());
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
  for (const char* outside : {"src=", "href=", "url(", "@import", "<script", "<link"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(Server_page, ADayWithoutEventsStillMakesAPage) {
  const std::vector<TRVX::Event> other_days{event(march_10 - 2 * hour, 600, "Editor", 5, "old")};
  for (const auto& events : {std::vector<TRVX::Event>{}, other_days}) {
    const auto page = render_day_page(record_of(events), utc_day());
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    EXPECT_NE(page.find("No activities were recorded on 2026-03-10."), std::string::npos);
    EXPECT_EQ(page.find("<svg"), std::string::npos);
    EXPECT_EQ(page.find("Editor"), std::string::npos);
  }
}

TEST(Server_page, ManyShortActivitiesBecomeFewShapesWithTheirTimeKept) {
  std::vector<TRVX::Event> events;
  for (int i = 0; i < 3000; ++i) events.push_back(event(march_10 + 8 * hour + i * 3, 2, "Shell", 12, "tab " + std::to_string(i)));
  events.push_back(event(march_10 + 14 * hour, 600, "Shell", 12, "after lunch"));
  const auto page = render_day_page(record_of(events), utc_day());
  const auto shapes = count(page, "<rect class=\"bar ");
  EXPECT_GE(shapes, 2u);
  EXPECT_LT(shapes, 300u);
  EXPECT_NE(page.find("<tr><td>Shell</td><td><span class=\"swatch k12\"></span>Sys. admin</td>"
                      "<td class=\"time\">01:50:00</td><td class=\"time\">3001</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>after lunch\n"), std::string::npos);
}


// A morning of the tray's own record: two apps, work not yet sent, an unmonitored application,
// a stretch away and a pause.
Day_record morning() {
  const auto at = [](int h, int m) { return march_10 + h * hour + m * minute; };
  Day_record record;
  record.activities = {
      {event(at(9, 0), 30 * minute, "Editor", 5, "plan.md"), true},
      {event(at(9, 30), 10 * minute, "Editor", 5, "main.cpp"), false},
      {event(at(9, 40), 20 * minute, "Browser", 1, "Docs"), false},
      {stripped(at(10, 0), 15 * minute), false},
      {event(at(10, 45), 20 * minute, "Editor", 5, "plan.md"), true},
      {event(at(11, 35), 5 * minute, "Mail", 3, "Inbox"), false},
      {stripped(at(11, 40), 10 * minute), false},
  };
  record.gaps = {{at(10, 15), at(10, 45), Day_gap::Kind::away}, {at(11, 5), at(11, 35), Day_gap::Kind::paused}};
  record.state = Program_state{.online = false, .paused_since = at(11, 5), .waiting = 2};
  return record;
}

TEST(Day_summary, LanesLengthsAndTotalsOfAMorning) {
  const auto record = morning();  // the summary's names are views into it
  const auto s = summary_of(record);
  struct Lane_row {
    std::string app;
    bool stripped;
    std::int64_t total;
    std::size_t activities;
    std::size_t waiting;
    std::uint16_t category;
    bool operator==(const Lane_row&) const = default;
  };
  std::vector<Lane_row> lanes;
  for (const auto& l : s.lanes) lanes.push_back({std::string(l.app), l.stripped, l.total, l.activities, l.waiting, l.category});
  EXPECT_EQ(lanes, (std::vector<Lane_row>{{"Editor", false, 60 * minute, 3, 2, 5},
                                          {"", true, 25 * minute, 2, 0, 0},
                                          {"Browser", false, 20 * minute, 1, 0, 1},
                                          {"Mail", false, 5 * minute, 1, 0, 3}}));

  struct Document_row {
    std::string name;
    std::int64_t total;
    std::size_t activities;
    std::size_t waiting;
    bool operator==(const Document_row&) const = default;
  };
  std::vector<Document_row> editor;
  for (const auto& d : s.lanes[0].documents) editor.push_back({std::string(d.name), d.total, d.activities, d.waiting});
  EXPECT_EQ(editor, (std::vector<Document_row>{{"plan.md", 50 * minute, 2, 2}, {"main.cpp", 10 * minute, 1, 0}}));

  std::vector<std::pair<std::uint16_t, std::int64_t>> categories;
  for (const auto& c : s.categories) categories.emplace_back(c.category, c.total);
  // What was sent without details counts in no category.
  EXPECT_EQ(categories, (std::vector<std::pair<std::uint16_t, std::int64_t>>{
                            {5, 60 * minute}, {1, 20 * minute}, {3, 5 * minute}}));
  EXPECT_EQ(s.stripped_total, 25 * minute);
  EXPECT_EQ(s.total, 110 * minute);
  EXPECT_EQ(s.activities, 7u);
  EXPECT_EQ(s.waiting, 2u);
  EXPECT_EQ(s.stripped, 2u);
  EXPECT_EQ(s.away, 30 * minute);
  EXPECT_EQ(s.paused, 30 * minute);
  EXPECT_EQ(s.gaps.size(), 2u);
  EXPECT_EQ(s.shown_from, march_10 + 9 * hour);
  EXPECT_EQ(s.shown_to, march_10 + 12 * hour);
}

TEST(Day_summary, ZoomsToTheHoursThatHoldActivitiesOrBreaks) {
  const auto at = [](double hours) { return march_10 + static_cast<std::int64_t>(hours * hour); };
  const struct {
    const char* name;
    Day_record record;
    Timeline_day day;
    std::int64_t from;
    std::int64_t to;
  } cases[] = {
      {"an empty day: all of it", {}, utc_day(), march_10, march_10 + 24 * hour},
      {"ten minutes", record_of({event(at(9 + 1.0 / 6), 600, "A", 1, "")}), utc_day(), at(9), at(10)},
      {"a whole hour, on the hour", record_of({event(at(9), hour, "A", 1, "")}), utc_day(), at(9), at(10)},
      {"only a break", {.gaps = {{at(13.5), at(14 + 1.0 / 6), Day_gap::Kind::paused}}}, utc_day(), at(13), at(15)},
      {"from the evening before", record_of({event(at(-1), hour + 600, "A", 1, "")}), utc_day(), at(0), at(1)},
      {"into the next day", record_of({event(at(23.9), hour, "A", 1, "")}), utc_day(), at(23), at(24)},
      {"only other days", record_of({event(at(-5), hour, "A", 1, ""), event(at(30), hour, "A", 1, "")}), utc_day(),
       march_10, march_10 + 24 * hour},
      // 01:30 to 03:30 on the clock is one real hour: from the 01:00 mark to the 04:00 mark.
      {"the clock jumps forward",
       record_of({event(march_29 + hour + hour / 2, hour, "A", 1, "")}), spring_day(), march_29 + hour,
       march_29 + 3 * hour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = summary_of(c.record, c.day);
    EXPECT_EQ(s.shown_from, c.from);
    EXPECT_EQ(s.shown_to, c.to);
  }
}

TEST(Day_page, HourTicksFinerTicksAndDocumentsOnWideBars) {
  Day_record record = morning();
  record.state.reset();
  const auto page = render_day_page(record, utc_day());
  EXPECT_EQ(matches(page, "text-anchor=\"middle\">([0-9][0-9]:00)</text>"),
            (std::vector<std::string>{"09:00", "10:00", "11:00", "12:00"}));
  // Three hours shown: a line every quarter hour between the hour lines.
  EXPECT_EQ(count(page, "<line class=\"minor\""), 9u);
  EXPECT_EQ(count(page, "<line class=\"tick\""), 4u);
  // Half an hour of three is wide enough for its document's name; five minutes are not.
  const auto labels = matches(page, "<text class=\"bar-label\"[^>]*>([^<]*)</text>");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "plan.md"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Inbox"), labels.end());
  EXPECT_NE(page.find("<title>Inbox\nMail \xC2\xB7 Email\n11:35:00 \xE2\x80\x93 11:40:00, 00:05:00</title>"),
            std::string::npos);
}

TEST(Day_page, TheClockChangeDayShowsTheClocksHours) {
  const auto page = render_day_page(record_of({event(march_29 + hour + hour / 2, hour, "A", 1, "x")}), spring_day());
  EXPECT_EQ(matches(page, "text-anchor=\"middle\">([0-9][0-9]:00)</text>"), (std::vector<std::string>{"01:00", "03:00", "04:00"}));
  EXPECT_NE(page.find("01:30:00 \xE2\x80\x93 03:30:00, 01:00:00"), std::string::npos);
}

TEST(Day_page, AMorningWithBreaksWaitingWorkAndUnmonitoredApplications) {
  const auto page = render_day_page(morning(), utc_day(), Page_options{.heading = "Your day", .live = true});
  EXPECT_EQ(matches(page, "<g class=\"lane-group[^\"]*\" data-app=\"([^\"]*)\""),
            (std::vector<std::string>{"Editor", "Not monitored", "Browser", "Mail"}));
  EXPECT_EQ(page.find("(no name)"), std::string::npos);
  EXPECT_EQ(matches(page, "<tr><td>([^<]*)</td><td><span[^>]*></span>([^<]*)</td><td class=\"time\">([0-9:]+)</td>"
                          "<td class=\"time\">([0-9]+)</td><td class=\"time\">([0-9]*)</td></tr>"),
            (std::vector<std::string>{"Editor|IDE|01:00:00|3|2", "Not monitored|\xE2\x80\x94|00:25:00|2|",
                                      "Browser|Browser|00:20:00|1|", "Mail|Email|00:05:00|1|"}));
  EXPECT_EQ(matches(page, "<tr><td class=\"doc\">([^<]*)</td><td>([^<]*)</td><td>[^\n]*?<td class=\"time\">([0-9:]+)</td>"
                          "<td class=\"time\">([0-9]+)</td><td class=\"time\">([0-9]*)</td></tr>"),
            (std::vector<std::string>{"plan.md|Editor|00:50:00|2|2", "(details not sent)|Not monitored|00:25:00|2|",
                                      "Docs|Browser|00:20:00|1|", "main.cpp|Editor|00:10:00|1|",
                                      "Inbox|Mail|00:05:00|1|"}));
  EXPECT_EQ(matches(page, "<tr><td><span class=\"swatch k[^\"]*\"></span>([^<]*)</td><td class=\"time\">([0-9:]+)</td>"
                          "<td class=\"time\">([0-9]+)%</td></tr>"),
            (std::vector<std::string>{"IDE|01:00:00|55", "Browser|00:20:00|18", "Email|00:05:00|5",
                                      "Not monitored|00:25:00|23"}));
  EXPECT_EQ(matches(page, "<tr class=\"(away|paused)\"><td>.*?</td><td>([0-9:]+)</td><td>([0-9:]+)</td>"
                          "<td class=\"time\">([0-9:]+)</td>"),
            (std::vector<std::string>{"away|10:15:00|10:45:00|00:30:00", "paused|11:05:00|11:35:00|00:30:00"}));
  EXPECT_EQ(count(page, "<rect class=\"gap away\""), 1u);
  EXPECT_EQ(count(page, "<rect class=\"gap paused\""), 1u);
  EXPECT_EQ(count(page, "<rect class=\"bar c5 waiting\""), 2u);
  EXPECT_EQ(count(page, "<rect class=\"bar withheld\""), 2u);
  EXPECT_NE(page.find("\n1 not yet sent</title>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"day-waiting\">2 activities of this day not yet sent</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"away-total\">00:30:00</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"paused-total\">00:30:00</span>"), std::string::npos);
  EXPECT_NE(page.find("<strong id=\"day-total\">01:50:00</strong>"), std::string::npos);
}

TEST(Day_page, TheProgramsStateAndTheSwitch) {
  const struct {
    const char* name;
    Program_state state;
    std::vector<std::string> shown;
  } cases[] = {
      {"online and tracking",
       {.online = true, .paused_since = std::nullopt, .waiting = 0},
       {"<span class=\"online\" id=\"online\">Online</span>", "<span id=\"paused\">Tracking</span>",
        "Every activity has been sent", "data-action=\"pause\">Pause tracking</button>"}},
      {"offline, paused this morning, work waiting",
       {.online = false, .paused_since = march_10 + 11 * hour + 5 * minute, .waiting = 3},
       {"<span class=\"offline\" id=\"online\">Offline</span>", "Tracking paused since 11:05</span>",
        "3 activities waiting to be sent", "data-action=\"resume\">Resume tracking</button>"}},
      {"one waiting", {.online = true, .paused_since = std::nullopt, .waiting = 1}, {"1 activity waiting to be sent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Day_record record = morning();
    record.state = c.state;
    const auto page = render_day_page(record, utc_day(), Page_options{.heading = "Your day", .live = true});
    for (const auto& text : c.shown) EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_EQ(count(page, "<script>"), 1u);
    EXPECT_NE(page.find(std::string(live_page_policy)), std::string::npos);
    EXPECT_NE(page.find("<input type=\"date\" id=\"date\" value=\"2026-03-10\">"), std::string::npos);
  }
}

TEST(Day_page, TheServersPageRunsNothingAndHasNoSwitch) {
  const auto page = render_day_page(morning(), utc_day());
  for (const char* absent : {"<script", "<button", "<input", "<nav"}) EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  EXPECT_NE(page.find(std::string(static_page_policy) + "\""), std::string::npos);
  EXPECT_EQ(page.find("data-version"), std::string::npos);
  // Everything on the server's page was sent.
  EXPECT_EQ(render_day_page(record_of(fixture()), utc_day()).find("Not yet sent"), std::string::npos);
}

TEST(Day_page, ADayOfThousandsOfTitlesListsTheLongestDocuments) {
  std::vector<TRVX::Event> events;
  for (int i = 0; i < 400; ++i) {
    events.push_back(event(march_10 + 8 * hour + i * 60, i < 300 ? 40 : 20, "Browser", 1, "tab " + std::to_string(i)));
  }
  const auto page = render_day_page(record_of(events), utc_day());
  EXPECT_EQ(count(page, "<tr><td class=\"doc\">"), 300u);
  EXPECT_EQ(page.find("<td class=\"doc\">tab 300</td>"), std::string::npos);
  EXPECT_NE(page.find("<td id=\"more-documents\">100 more documents</td><td></td><td></td><td class=\"time\">00:33:20</td>"),
            std::string::npos);
}

TEST(Day_page, HostileTextsAreEscapedInTheLivePageToo) {
  Day_record record = morning();
  record.activities.push_back({event(march_10 + 9 * hour + 5, 3 * hour, hostile_app, 40, hostile_title), true});
  const auto page = render_day_page(record, utc_day(), Page_options{.heading = "Your day", .live = true});
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(count(page, "</svg>"), 1u);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"doc\">&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;</td><td>" + escaped_app),
            std::string::npos);
  EXPECT_NE(page.find(">&lt;/svg&gt;&lt;script&gt;alert(1)&lt;/script&gt;</text>"), std::string::npos);
}

TEST(Day_page, TheContentAndItsVersionFollowTheRecord) {
  const auto record = morning();
  const auto version = day_version(record, utc_day());
  EXPECT_EQ(day_version(morning(), utc_day()), version);
  const auto content = render_day_content(record, utc_day(), Page_options{.live = true});
  EXPECT_TRUE(content.starts_with("<div id=\"day\" data-version=\"" + version + "\">"));
  EXPECT_TRUE(content.ends_with("</div>\n"));
  EXPECT_NE(render_day_page(record, utc_day(), Page_options{.live = true}).find(content), std::string::npos);

  auto added = record;
  added.activities.push_back({event(march_10 + 12 * hour, 60, "Editor", 5, "plan.md"), true});
  auto sent = record;
  sent.activities[0].waiting = false;
  auto resumed = record;
  resumed.state->paused_since.reset();
  auto online = record;
  online.state->online = true;
  auto away = record;
  away.gaps[0].end_s += 60;
  for (const auto* changed : {&added, &sent, &resumed, &online, &away}) {
    EXPECT_NE(day_version(*changed, utc_day()), version);
  }
}

}  // namespace
}  // namespace trellivo::dayview
