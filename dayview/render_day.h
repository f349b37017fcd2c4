#pragma once
// A day as one self-contained HTML page, shared by the reference server's `timeline` command and
// the tray program's day view: a chart zoomed to the hours that hold something, a lane per
// application with the documents written on wide bars, the breaks as bands across the lanes, and
// tables of the totals per application, category and document and of the breaks.
#include <cstdint>
#include <string>
#include <string_view>

#include "dayview/day_record.h"
#include "dayview/local_day.h"

namespace trellivo::dayview {

// What the page may load or run. A static page runs nothing; the live page runs its own inline
// script, which talks only to the host it came from.
inline constexpr std::string_view static_page_policy = "default-src 'none'; style-src 'unsafe-inline'";
inline constexpr std::string_view live_page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'";

struct Page_options {
  std::string heading = "Timeline of";  // the date follows it
  // The tray's page: a day picker, links to the days around it, a pause switch when the record
  // has a program state, and a script that asks "/day/<date>/version" every few seconds and
  // replaces the content with "/day/<date>/content" when it changed.
  bool live = false;
  std::string previous_date;  // YYYY-MM-DD, for the live page's links
  std::string next_date;
};

// The whole page for `day`: activities and breaks are clipped to it.
std::string render_day_page(const Day_record& record, const Timeline_day& day, const Page_options& options = {});

// The part of the live page that changes: one element, id "day", carrying its version.
std::string render_day_content(const Day_record& record, const Timeline_day& day, const Page_options& options = {});

// Changes whenever what render_day_content draws from the record would change; cheap next to
// drawing it.
std::string day_version(const Day_record& record, const Timeline_day& day);

}  // namespace trellivo::dayview
