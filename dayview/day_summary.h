#pragma once
// What a day's page shows, worked out before any HTML is written: the span the chart zooms to,
// a lane per application with its bars, the breaks, and the totals per application, category
// and document, each with how much of it still waits to be sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dayview/day_record.h"
#include "dayview/local_day.h"

namespace trellivo::dayview {

// An activity sent without its details (an application that is not monitored): no application,
// category, document or address. It is drawn as such, never as an application without a name.
bool is_stripped(const TRVX::Event& sent);

// Documents named on one bar's hover text; the rest are counted.
inline constexpr std::size_t bar_documents = 3;

// One shape in a lane: one activity, or several short ones drawn together.
struct Bar {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t active = 0;  // the sum of its activities' lengths within the day
  std::uint16_t category = 0;
  std::size_t activities = 0;
  std::size_t waiting = 0;
  std::vector<std::string_view> documents;  // the first few distinct ones
  bool more_documents = false;
};

struct Document_total {
  std::string_view name;  // empty: the window had no document
  std::uint16_t category = 0;
  std::int64_t total = 0;
  std::size_t activities = 0;
  std::size_t waiting = 0;
};

struct Lane {
  std::string_view app;  // empty with `stripped`: every activity sent without details
  bool stripped = false;
  std::uint16_t category = 0;  // the one it spent the most time in
  std::int64_t total = 0;
  std::size_t activities = 0;
  std::size_t waiting = 0;
  std::vector<Bar> bars;
  std::vector<Document_total> documents;  // longest first
};

struct Category_total {
  std::uint16_t category = 0;
  std::int64_t total = 0;
  std::size_t activities = 0;
};

struct Day_summary {
  // What the chart shows: from the hour the first activity or break begins to the hour after
  // the last one ends; the whole day when there is neither.
  std::int64_t shown_from = 0;
  std::int64_t shown_to = 0;
  std::vector<Lane> lanes;                // longest first
  std::vector<Category_total> categories;  // longest first; activities sent without details in none
  std::vector<Day_gap> gaps;              // clipped to the day, in order
  std::int64_t total = 0;
  std::size_t activities = 0;
  std::size_t waiting = 0;
  std::size_t stripped = 0;
  std::int64_t stripped_total = 0;
  std::int64_t away = 0;
  std::int64_t paused = 0;
};

// Its names are views into `record`, which must outlive it. Activities and breaks are clipped to
// the day; what lies wholly outside it, or has no length, is left out. With the shown span drawn
// `plot_units` wide, a bar narrower than `merge_below_units` joins a neighbour of the same
// category less than `join_within_units` away, so that a day of thousands of glances stays a page
// of a few thousand shapes; the joined bar keeps the sum of its activities' lengths.
Day_summary summarise_day(const Day_record& record, const Timeline_day& day, double plot_units,
                          double merge_below_units, double join_within_units);

}  // namespace trellivo::dayview
