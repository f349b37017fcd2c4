/*
 * Writes a day's HTML page from what summarise_day returns: a summary line, an SVG timeline with a
 * lane per application and bands for breaks, a legend, and tables of applications, categories,
 * breaks and documents. Page holds the record, day and options, summarises once in its constructor
 * and appends everything to one string; page() wraps the content in a whole document and content()
 * returns only the div with id "day". The live variant adds navigation, a pause switch and a
 * script that polls day_version's fingerprint and swaps that div when it changes. Every text taken
 * from the record passes through append_escaped.
 */
#include "dayview/render_day.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "categories/categories.h"
#include "dayview/day_summary.h"

namespace trellivo::dayview {
namespace {

// Drawing units of the SVG; it scales to the page's width.
constexpr double chart_width = 1000;
// Lane labels take the first 150 units and lane totals the next 50, so bars start at x = 200 and
// the plot is 776 units wide.
constexpr double label_width = 150;
constexpr double plot_left = label_width + 50;
constexpr double plot_width = chart_width - plot_left - 24;  // room for the last hour's label
constexpr double axis_height = 30;
constexpr double lane_height = 28;
constexpr double bar_height = 20;
// A bar narrower than this joins a neighbour of its category closer than `join_within`: at a
// day's width both are a pixel or two.
constexpr double merge_below = 0.75;
// Both are in plot units; summarise_day turns them into seconds by the shown span. Over a 24-hour
// span, 0.75 units is about 83 s and 2 units about 223 s.
constexpr double join_within = 2;
// A bar this wide or wider carries its document's name; a character is about this wide.
constexpr double label_min_width = 44;
constexpr double label_char_width = 6.4;
// Longer lane names are cut, with the full name in the label's hover title.
constexpr std::size_t lane_label_chars = 22;
// The document table lists at most this many rows and sums the rest in its footer.
constexpr std::size_t document_rows = 300;

// One colour per category of Known_prog_cat_list, then one for numbers without a name.
constexpr std::array<std::string_view, 27> palette{
    "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7", "#2b5797",
    "#1d7044", "#9c755f", "#17becf", "#393b79", "#8c1c6a", "#bcbd22", "#c43e1c", "#7b4173", "#e377c2",
    "#637939", "#6b6ecf", "#ce6dbd", "#8c6d31", "#5254a3", "#de9ed6", "#31a354", "#e6550d", "#7f7f7f"};

// The lane name and document name shown for activities sent without details.
constexpr std::string_view withheld_name = "Not monitored";
constexpr std::string_view withheld_document = "(details not sent)";

// Numbers past the palette share its last colour; the 26 named categories each have their own.
std::size_t colour_index(std::uint16_t category) { return std::min<std::size_t>(category, palette.size() - 1); }

// Example: category 40 reads "Category 40".
std::string category_label(std::uint16_t category) {
  if (auto name = category_name(category)) return std::string(*name);
  return "Category " + std::to_string(category);
}

// Texts came from other programs' windows: everything HTML or XML could read as markup is
// escaped, and control characters (which XML does not allow) become U+FFFD.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Tab and newline pass through, because hover titles separate their lines with newlines;
      // bytes from 0x80 up are untouched, so UTF-8 sequences survive whole.
      case '\t':
      case '\n': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += "\xEF\xBF\xBD";
        } else {
          out += c;
        }
    }
  }
}

// At most `chars` characters (not bytes: a UTF-8 sequence is never cut), with "…" when cut.
std::string shortened(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. Example: "Spreadsheet"
    // with chars 5 cuts before the sixth character, giving "Sprea" and the ellipsis; a text of
    // exactly chars characters is returned whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
  }
  return std::string(text);
}

void append_number(std::string& out, double v) {
  char buf[32];
  // Two decimals in fixed notation; if to_chars fails, nothing is written.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, ec == std::errc() ? end : buf);
}

std::string two_digits(std::int64_t v) {
  std::string out = std::to_string(v);
  // Pads to two digits only; 100 or more keeps every digit.
  if (out.size() < 2) out.insert(out.begin(), '0');
  return out;
}

std::string hh_mm_ss(std::int64_t seconds) {
  // Negative lengths print as 00:00:00; hours do not wrap at 24, so a 25-hour length prints
  // 25:00:00.
  seconds = std::max<std::int64_t>(seconds, 0);
  return two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60);
}

// Unlike hh_mm_ss it has no clamp at zero.
std::string hh_mm(std::int64_t clock_s) { return two_digits(clock_s / 3600) + ":" + two_digits(clock_s / 60 % 60); }

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  // Example: 1 gives "1 activity"; 0 takes the plural form.
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string lane_name(const Lane& lane) {
  if (lane.stripped) return std::string(withheld_name);
  // An ordinary lane with an empty application name gets its own placeholder, never the stripped
  // lane's name.
  return lane.app.empty() ? "(no name)" : std::string(lane.app);
}

std::string document_name(std::string_view name, bool stripped) {
  if (stripped) return std::string(withheld_document);
  return name.empty() ? "(no document)" : std::string(name);
}

std::string_view gap_name(Day_gap::Kind kind) { return kind == Day_gap::Kind::away ? "Away" : "Paused"; }
std::string_view gap_class(Day_gap::Kind kind) { return kind == Day_gap::Kind::away ? "away" : "paused"; }

constexpr std::string_view page_style = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 4px}
h2{font-size:16px;margin:20px 0 4px}
p{margin:4px 0 12px}
nav{display:flex;gap:12px;align-items:center;margin:0 0 12px}
svg{display:block;width:100%;height:auto;max-width:1400px}
svg text{font:12px system-ui,sans-serif;fill:#333}
.tick{stroke:#c8c8c8;stroke-width:1}
.minor{stroke:#e6e6e6;stroke-width:1}
.lane{fill:#f6f6f6}
.lane-total{fill:#666}
.withheld-label{font-style:italic}
.bar:hover{stroke:#000;stroke-width:1.5}
.bar.waiting{fill-opacity:.55;stroke:#222;stroke-width:1;stroke-dasharray:3 2}
.bar.withheld{fill:#b4b4b4}
svg text.bar-label{fill:#fff;font-size:11px;pointer-events:none;paint-order:stroke;stroke:rgba(0,0,0,.45);stroke-width:2px}
.gap.away{fill:#8a8a8a;fill-opacity:.18;stroke:#8a8a8a;stroke-opacity:.5}
.gap.paused{fill:#f0a500;fill-opacity:.22;stroke:#c07f00;stroke-dasharray:4 3}
svg text.gap-label{fill:#555;font-size:11px;pointer-events:none}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:12px 0;padding:0;list-style:none}
.swatch{display:inline-block;width:12px;height:12px;margin-right:6px;vertical-align:-1px;border-radius:2px}
.k-away{background:#ddd;border:1px solid #8a8a8a}
.k-paused{background:#fbe3b0;border:1px dashed #c07f00}
.k-waiting{background:#bbb;border:1px dashed #222}
.k-withheld{background:#b4b4b4}
table{border-collapse:collapse;margin-top:8px}
th,td{padding:3px 12px 3px 0;text-align:left;vertical-align:top}
td.time,th.time{text-align:right;font-variant-numeric:tabular-nums}
td.doc{max-width:40em;overflow-wrap:anywhere}
tfoot td{border-top:1px solid #999;font-weight:600}
.empty{padding:24px;background:#f6f6f6;max-width:600px}
.state{display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center}
.online{color:#1d7044;font-weight:600}
.offline{color:#b3261e;font-weight:600}
.paused-now{color:#8a5a00;font-weight:600}
.waiting-note{color:#555}
button{font:inherit;padding:4px 12px}
)";

// The live page's own script: the date picker, the poll for changes and the pause switch.
constexpr std::string_view live_script = R"(
"use strict";
(function () {
  const date = document.body.dataset.date;
  const picker = document.getElementById("date");
  picker.addEventListener("change", function () {
    if (/^\d{4}-\d{2}-\d{2}$/.test(picker.value)) location.href = "/day/" + picker.value;
  });
  let busy = false;
  async function refresh() {
    if (busy) return;
    busy = true;
    try {
      const asked = await fetch("/day/" + date + "/version", { cache: "no-store" });
      if (!asked.ok) return;
      const version = (await asked.text()).trim();
      const shown = document.getElementById("day");
      if (shown && version === shown.dataset.version) return;
      const content = await fetch("/day/" + date + "/content", { cache: "no-store" });
      if (!content.ok) return;
      const html = await content.text();
      const current = document.getElementById("day");
      if (current) current.outerHTML = html;
    } catch (error) {
      // The program may be restarting; the next poll tries again.
    } finally {
      busy = false;
    }
  }
  document.addEventListener("click", async function (event) {
    const button = event.target.closest("#pause-switch");
    if (!button) return;
    button.disabled = true;
    const note = document.getElementById("switch-note");
    try {
      const answer = await fetch(button.dataset.action === "resume" ? "/resume" : "/pause",
                                 { method: "POST", headers: { "X-Trellivo-Action": "switch" } });
      const said = await answer.text();
      if (!answer.ok && note) note.textContent = "The switch was refused: " + said;
    } catch (error) {
      if (note) note.textContent = "The program did not answer.";
    }
    await refresh();
    const again = document.getElementById("pause-switch");
    if (again) again.disabled = false;
  });
  setInterval(refresh, 3000);
})();
)";

class Page {
 public:
  // Members are initialised in declaration order, so summary_ exists before units_per_second_
  // divides by its span. The record, day and options are held by reference, and the summary's
  // names view into the record, so all three must outlive the Page. The reserve allows about 260
  // bytes a bar plus a fixed part.
  Page(const Day_record& record, const Timeline_day& day, const Page_options& options)
      : record_(record),
        day_(day),
        options_(options),
        summary_(summarise_day(record, day, plot_width, merge_below, join_within)),
        units_per_second_(plot_width / static_cast<double>(summary_.shown_to - summary_.shown_from)) {
    std::size_t shapes = 0;
    for (const auto& lane : summary_.lanes) shapes += lane.bars.size();
    html_.reserve(8192 + shapes * 260);
  }

  // Each of page() and content() moves html_ out, so each is called once on a fresh Page, as
  // render_day_page and render_day_content do.
  std::string page() {
    head();
    html_ += "<body data-date=\"";
    append_escaped(html_, day_.date);
    html_ += "\">\n";
    if (options_.live) nav();
    write_content();
    if (options_.live) {
      html_ += "<script>";
      html_ += live_script;
      html_ += "</script>\n";
    }
    html_ += "</body>\n</html>\n";
    return std::move(html_);
  }

  // Only the div with id "day", which the live script puts in place of the shown one.
  std::string content() {
    write_content();
    return std::move(html_);
  }

 private:
  void write_content() {
    html_ += "<div id=\"day\"";
    // The version is hashed from the record, so it changes whenever anything drawn here could.
    if (options_.live) html_ += " data-version=\"" + day_version(record_, day_) + "\"";
    html_ += ">\n<h1>";
    append_escaped(html_, options_.heading);
    html_ += ' ';
    append_escaped(html_, day_.date);
    html_ += "</h1>\n";
    if (record_.state) state(*record_.state);
    summary_line();
    // The chart and legend appear even for breaks alone; the totals tables only with activities.
    if (!summary_.lanes.empty() || !summary_.gaps.empty()) {
      chart();
      legend();
    }
    if (!summary_.lanes.empty()) {
      application_totals();
      category_totals();
    }
    if (!summary_.gaps.empty()) breaks();
    if (!summary_.lanes.empty()) documents();
    html_ += "</div>\n";
  }

  void head() {
    html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing on this page may load anything, whatever the window titles hold.
    html_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    html_ += options_.live ? live_page_policy : static_page_policy;
    html_ += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_escaped(html_, options_.heading);
    html_ += ' ';
    append_escaped(html_, day_.date);
    html_ += "</title>\n<style>";
    html_ += page_style;
    // Writes .c<n> (SVG fill) and .k<n> (swatch background) for each palette index, matching
    // colour_index in bars, legend and tables.
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const auto n = std::to_string(i);
      html_ += ".c" + n + "{fill:" + std::string(palette[i]) + "}.k" + n + "{background:" + std::string(palette[i]) +
               "}\n";
    }
    html_ += "</style>\n</head>\n";
  }

  void nav() {
    html_ += "<nav>";
    // An empty date leaves out that link.
    if (!options_.previous_date.empty()) {
      html_ += "<a id=\"previous-day\" href=\"/day/";
      append_escaped(html_, options_.previous_date);
      html_ += "\">\xE2\x86\x90 ";
      append_escaped(html_, options_.previous_date);
      html_ += "</a>";
    }
    html_ += "<label>Day <input type=\"date\" id=\"date\" value=\"";
    append_escaped(html_, day_.date);
    html_ += "\"></label>";
    if (!options_.next_date.empty()) {
      html_ += "<a id=\"next-day\" href=\"/day/";
      append_escaped(html_, options_.next_date);
      html_ += "\">";
      append_escaped(html_, options_.next_date);
      html_ += " \xE2\x86\x92</a>";
    }
    html_ += "<a id=\"today\" href=\"/\">Today</a></nav>\n";
  }

  std::string local_clock(std::int64_t t) const {
    // Within the day, including its end, the time reads through the day's hour marks; a pause
    // begun on another day shows its date as well.
    if (t >= day_.start_s && t <= day_.end_s) return hh_mm(clock_at(day_, t));
    // Another day: its date too.
    const std::tm tm = local_time(static_cast<std::time_t>(t));
    char buf[24];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
  }

  void state(const Program_state& state) {
    html_ += "<p class=\"state\" id=\"state\">";
    html_ += state.online ? "<span class=\"online\" id=\"online\">Online</span>"
                          : "<span class=\"offline\" id=\"online\">Offline</span>";
    // The ids written here are what the live page swaps and reads; the button's data-action makes
    // the script post to /resume or /pause.
    if (state.paused_since) {
      html_ += "<span class=\"paused-now\" id=\"paused\">Tracking paused since " + local_clock(*state.paused_since) +
               "</span>";
    } else {
      html_ += "<span id=\"paused\">Tracking</span>";
    }
    html_ += "<span class=\"waiting-note\" id=\"waiting\">" +
             (state.waiting == 0 ? std::string("Every activity has been sent")
                                 : plural(state.waiting, "activity", "activities") + " waiting to be sent") +
             "</span>";
    if (options_.live) {
      const bool paused = state.paused_since.has_value();
      html_ += "<button type=\"button\" id=\"pause-switch\" data-action=\"";
      // The button offers the opposite of the current state.
      html_ += paused ? "resume\">Resume tracking" : "pause\">Pause tracking";
      html_ += "</button><span id=\"switch-note\"></span>";
    }
    html_ += "</p>\n";
  }

  void summary_line() {
    const auto& s = summary_;
    html_ += "<p>";
    // With no activities but with breaks, the break totals still follow in a new paragraph.
    if (s.lanes.empty()) {
      html_ += "Total 00:00:00.</p>\n<p class=\"empty\" id=\"no-activities\">No activities were recorded on ";
      append_escaped(html_, day_.date);
      html_ += ".</p>\n";
      if (s.gaps.empty()) return;
      html_ += "<p>";
    } else {
      html_ += "Total <strong id=\"day-total\">" + hh_mm_ss(s.total) + "</strong> in " +
               plural(s.lanes.size(), "application", "applications") + ", " +
               plural(s.activities, "activity", "activities") + "; times are local.";
    }
    // Each figure appears only when it is above zero.
    if (s.away > 0) html_ += " Away <span id=\"away-total\">" + hh_mm_ss(s.away) + "</span>.";
    if (s.paused > 0) html_ += " Paused <span id=\"paused-total\">" + hh_mm_ss(s.paused) + "</span>.";
    if (s.waiting > 0) {
      html_ += " <span id=\"day-waiting\">" + plural(s.waiting, "activity", "activities") +
               " of this day not yet sent</span> (dashed).";
    }
    if (s.stripped > 0) {
      html_ += " <span id=\"day-withheld\">" + plural(s.stripped, "activity", "activities") +
               " of applications that are not monitored</span> (sent without details).";
    }
    html_ += "</p>\n";
  }

  double x_of(std::int64_t t) const {
    // Example: for a span of 09:00 to 18:00 the scale is 776 / 32400 units per second, so 13:30,
    // 16200 s in, lands at 200 + 388 = 588.
    return plot_left + static_cast<double>(t - summary_.shown_from) * units_per_second_;
  }

  void chart() {
    // At least one lane of height, so a day of breaks alone still has room for its bands.
    const std::size_t lanes = std::max<std::size_t>(summary_.lanes.size(), 1);
    const double height = axis_height + lane_height * static_cast<double>(lanes) + 4;
    html_ += "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
    append_number(html_, chart_width);
    html_ += ' ';
    append_number(html_, height);
    html_ += "\" role=\"img\" aria-label=\"Activities of ";
    append_escaped(html_, day_.date);
    html_ += " by application\">\n";
    axis(height);
    for (std::size_t i = 0; i < summary_.lanes.size(); ++i) {
      lane(summary_.lanes[i], axis_height + lane_height * static_cast<double>(i));
    }
    // Bands come after the lanes so they are drawn over the bars.
    for (const auto& gap : summary_.gaps) band(gap, height);
    html_ += "</svg>\n";
  }

  // Hour lines, labelled every one, two or three hours by the span's length, and finer lines
  // between them when the span is short enough for them to help.
  void axis(double height) {
    const std::int64_t span = summary_.shown_to - summary_.shown_from;
    const std::int64_t span_hours = (span + 3599) / 3600;
    // span_hours rounds up. Example: 9 hours labels every hour with lines each 30 minutes; 20 or
    // 24 hours label every second hour with no minor lines; 25 hours every third.
    const std::int64_t step_hours = span_hours <= 12 ? 1 : span_hours <= 24 ? 2 : 3;
    const std::int64_t minor_s = span_hours <= 2 ? 600 : span_hours <= 6 ? 900 : span_hours <= 12 ? 1800 : 0;
    html_ += "<g class=\"axis\">";
    for (std::size_t i = 0; i < day_.hours.size(); ++i) {
      const auto& mark = day_.hours[i];
      if (mark.at < summary_.shown_from || mark.at > summary_.shown_to) continue;
      line(mark.at, "tick", 18, height);
      // Labels only marks on a whole clock hour that is a multiple of the step, so labels follow
      // the clock even on a day it changes.
      if (mark.clock_s % 3600 == 0 && (mark.clock_s / 3600) % step_hours == 0) {
        html_ += "<text x=\"";
        append_number(html_, x_of(mark.at));
        html_ += "\" y=\"13\" text-anchor=\"middle\">" + two_digits(mark.clock_s / 3600) + ":00</text>";
      }
      // Minor lines run up to the next mark or the span's end, whichever is first; the last mark
      // has none after it.
      if (minor_s == 0 || i + 1 == day_.hours.size()) continue;
      const std::int64_t next = std::min(day_.hours[i + 1].at, summary_.shown_to);
      for (std::int64_t t = mark.at + minor_s; t < next; t += minor_s) line(t, "minor", axis_height - 4, height);
    }
    html_ += "</g>\n";
  }

  void line(std::int64_t t, std::string_view cls, double top, double bottom) {
    const double x = x_of(t);
    html_ += "<line class=\"";
    html_ += cls;
    html_ += "\" x1=\"";
    append_number(html_, x);
    html_ += "\" x2=\"";
    append_number(html_, x);
    html_ += "\" y1=\"";
    append_number(html_, top);
    html_ += "\" y2=\"";
    append_number(html_, bottom);
    html_ += "\"/>";
  }

  // Each lane is a group: a background strip, a shortened label with the full name in its title,
  // the lane's total as hours and minutes at the plot's left edge, then its bars.
  void lane(const Lane& lane, double top) {
    const std::string name = lane_name(lane);
    html_ += "<g class=\"lane-group";
    if (lane.stripped) html_ += " withheld-lane";
    html_ += "\" data-app=\"";
    append_escaped(html_, name);
    html_ += "\"><rect class=\"lane\" x=\"0\" y=\"";
    append_number(html_, top + 2);
    html_ += "\" width=\"";
    append_number(html_, chart_width);
    html_ += "\" height=\"";
    append_number(html_, lane_height - 4);
    html_ += "\"/><text class=\"lane-label";
    if (lane.stripped) html_ += " withheld-label";
    html_ += "\" x=\"6\" y=\"";
    append_number(html_, top + lane_height / 2 + 4);
    html_ += "\"><title>";
    append_escaped(html_, name);
    html_ += "</title>";
    append_escaped(html_, shortened(name, lane_label_chars));
    html_ += "</text><text class=\"lane-total\" text-anchor=\"end\" x=\"";
    append_number(html_, plot_left - 6);
    html_ += "\" y=\"";
    append_number(html_, top + lane_height / 2 + 4);
    html_ += "\">" + hh_mm(lane.total) + "</text>\n";
    for (const auto& bar : lane.bars) this->bar(bar, lane, name, top);
    html_ += "</g>\n";
  }

  void bar(const Bar& bar, const Lane& lane, const std::string& app, double top) {
    const double x = x_of(bar.start);
    // At least a hairline, so that a lone short activity still shows.
    const double width = std::max(x_of(bar.end) - x, 0.5);
    html_ += "<rect class=\"bar ";
    // Stripped lanes take the withheld grey instead of a category colour; waiting bars add a class
    // the style draws dashed and paler.
    html_ += lane.stripped ? std::string("withheld") : "c" + std::to_string(colour_index(bar.category));
    if (bar.waiting > 0) html_ += " waiting";
    html_ += "\" x=\"";
    append_number(html_, x);
    html_ += "\" y=\"";
    append_number(html_, top + (lane_height - bar_height) / 2);
    html_ += "\" width=\"";
    append_number(html_, width);
    html_ += "\" height=\"";
    append_number(html_, bar_height);
    html_ += "\"><title>";
    // One document: its name and, if joined, the count. Otherwise the count leads and up to
    // bar_documents names follow, with an ellipsis when more_documents is set.
    const bool one_document = bar.documents.size() == 1 && !bar.more_documents;
    if (one_document) {
      append_escaped(html_, document_name(bar.documents.front(), lane.stripped));
      if (bar.activities > 1) html_ += " (" + std::to_string(bar.activities) + " activities)";
    } else {
      html_ += std::to_string(bar.activities) + " activities: ";
      for (std::size_t i = 0; i < bar.documents.size(); ++i) {
        if (i) html_ += ", ";
        append_escaped(html_, document_name(bar.documents[i], lane.stripped));
      }
      if (bar.more_documents) html_ += ", \xE2\x80\xA6";
    }
    html_ += '\n';
    append_escaped(html_, app);
    if (!lane.stripped) {
      html_ += " \xC2\xB7 ";
      append_escaped(html_, category_label(bar.category));
    }
    // Times read through clock_at, so they follow the clock on a day it changes; bar.active can be
    // less than end minus start when joined activities had spaces between them.
    html_ += '\n' + hh_mm_ss(clock_at(day_, bar.start)) + " \xE2\x80\x93 " + hh_mm_ss(clock_at(day_, bar.end)) +
             ", " + hh_mm_ss(bar.active);
    if (bar.waiting > 0) html_ += "\n" + std::to_string(bar.waiting) + " not yet sent";
    html_ += "</title></rect>\n";
    // Example: a bar 100 units wide holds (100 - 8) / 6.4, 14 characters.
    if (width < label_min_width) return;
    const auto chars = static_cast<std::size_t>((width - 8) / label_char_width);
    const std::string label = one_document ? document_name(bar.documents.front(), lane.stripped)
                                           : std::to_string(bar.activities) + " activities";
    html_ += "<text class=\"bar-label\" x=\"";
    append_number(html_, x + 4);
    html_ += "\" y=\"";
    append_number(html_, top + lane_height / 2 + 4);
    html_ += "\">";
    append_escaped(html_, shortened(label, chars));
    html_ += "</text>\n";
  }

  void band(const Day_gap& gap, double height) {
    const double x = x_of(gap.start_s);
    // A break spans every lane, from just above the first to the chart's bottom, with the same
    // hairline minimum as a bar.
    const double width = std::max(x_of(gap.end_s) - x, 0.5);
    html_ += "<rect class=\"gap ";
    html_ += gap_class(gap.kind);
    html_ += "\" x=\"";
    append_number(html_, x);
    html_ += "\" y=\"";
    append_number(html_, axis_height - 2);
    html_ += "\" width=\"";
    append_number(html_, width);
    html_ += "\" height=\"";
    append_number(html_, height - axis_height);
    html_ += "\"><title>";
    html_ += gap_name(gap.kind);
    html_ += ' ' + hh_mm_ss(clock_at(day_, gap.start_s)) + " \xE2\x80\x93 " + hh_mm_ss(clock_at(day_, gap.end_s)) +
             ", " + hh_mm_ss(gap.end_s - gap.start_s) + "</title></rect>";
    if (width >= label_min_width) {
      html_ += "<text class=\"gap-label\" x=\"";
      append_number(html_, x + 4);
      html_ += "\" y=\"";
      append_number(html_, axis_height + 12);
      html_ += "\">";
      html_ += gap_name(gap.kind);
      html_ += "</text>";
    }
    html_ += '\n';
  }

  void legend() {
    html_ += "<ul class=\"legend\" id=\"legend\">";
    // Only the categories and marks that occur this day, in the summary's order.
    for (const auto& c : summary_.categories) {
      html_ += "<li><span class=\"swatch k" + std::to_string(colour_index(c.category)) + "\"></span>";
      append_escaped(html_, category_label(c.category));
      html_ += "</li>";
    }
    if (summary_.stripped > 0) html_ += "<li><span class=\"swatch k-withheld\"></span>Not monitored</li>";
    if (summary_.away > 0) html_ += "<li><span class=\"swatch k-away\"></span>Away</li>";
    if (summary_.paused > 0) html_ += "<li><span class=\"swatch k-paused\"></span>Paused</li>";
    if (summary_.waiting > 0) html_ += "<li><span class=\"swatch k-waiting\"></span>Not yet sent</li>";
    html_ += "</ul>\n";
  }

  // The server is sent everything it shows: only the tray's page has a "Not yet sent" column.
  bool has_waiting_column() const { return record_.state.has_value() || summary_.waiting > 0; }

  std::string waiting_heading() const {
    // Headers and cells all ask has_waiting_column, so the column is in every row or none.
    return has_waiting_column() ? "<th class=\"time\">Not yet sent</th>" : std::string();
  }

  std::string waiting_cell(std::size_t waiting) const {
    if (!has_waiting_column()) return {};
    // Zero leaves the cell empty rather than writing 0.
    return "<td class=\"time\">" + (waiting > 0 ? std::to_string(waiting) : std::string()) + "</td>";
  }

  void category_cell(const Lane& lane, std::uint16_t category) {
    html_ += "<td>";
    // Stripped lanes carry no category, so a dash takes its place.
    if (lane.stripped) {
      html_ += "<span class=\"swatch k-withheld\"></span>\xE2\x80\x94";
    } else {
      html_ += "<span class=\"swatch k" + std::to_string(colour_index(category)) + "\"></span>";
      append_escaped(html_, category_label(category));
    }
    html_ += "</td>";
  }

  void application_totals() {
    html_ += "<h2>Applications</h2>\n<table id=\"totals\">\n<thead><tr><th>Application</th><th>Category</th>"
             "<th class=\"time\">Time</th><th class=\"time\">Activities</th>" +
             waiting_heading() + "</tr></thead>\n<tbody>\n";
    for (const auto& lane : summary_.lanes) {
      html_ += "<tr><td>";
      append_escaped(html_, lane_name(lane));
      html_ += "</td>";
      category_cell(lane, lane.category);
      html_ += "<td class=\"time\">" + hh_mm_ss(lane.total) + "</td><td class=\"time\">" +
               std::to_string(lane.activities) + "</td>" + waiting_cell(lane.waiting) + "</tr>\n";
    }
    html_ += "</tbody>\n<tfoot><tr><td>Total</td><td></td><td class=\"time\">" + hh_mm_ss(summary_.total) +
             "</td><td class=\"time\">" + std::to_string(summary_.activities) + "</td>" +
             waiting_cell(summary_.waiting) + "</tr></tfoot>\n</table>\n";
  }

  void category_totals() {
    html_ += "<h2>Categories</h2>\n<table id=\"categories\">\n<thead><tr><th>Category</th><th class=\"time\">Time</th>"
             "<th class=\"time\">Share</th></tr></thead>\n<tbody>\n";
    for (const auto& c : summary_.categories) {
      html_ += "<tr><td><span class=\"swatch k" + std::to_string(colour_index(c.category)) + "\"></span>";
      append_escaped(html_, category_label(c.category));
      // Rounds with integer arithmetic. Example: 1000 s of a 3000 s day gives (100000 + 1500) /
      // 3000 = 33%. Rounded shares need not sum to 100.
      const auto percent = summary_.total > 0 ? (c.total * 100 + summary_.total / 2) / summary_.total : 0;
      html_ += "</td><td class=\"time\">" + hh_mm_ss(c.total) + "</td><td class=\"time\">" + std::to_string(percent) +
               "%</td></tr>\n";
    }
    if (summary_.stripped_total > 0) {
      // stripped_total above zero means total, which includes it, is above zero too.
      const auto percent = (summary_.stripped_total * 100 + summary_.total / 2) / summary_.total;
      html_ += "<tr><td><span class=\"swatch k-withheld\"></span>Not monitored</td><td class=\"time\">" +
               hh_mm_ss(summary_.stripped_total) + "</td><td class=\"time\">" + std::to_string(percent) +
               "%</td></tr>\n";
    }
    html_ += "</tbody>\n</table>\n";
  }

  void breaks() {
    html_ += "<h2>Breaks</h2>\n<table id=\"breaks\">\n<thead><tr><th>Break</th><th>From</th><th>To</th>"
             "<th class=\"time\">Length</th></tr></thead>\n<tbody>\n";
    for (const auto& gap : summary_.gaps) {
      html_ += "<tr class=\"";
      html_ += gap_class(gap.kind);
      html_ += "\"><td><span class=\"swatch k-";
      html_ += gap_class(gap.kind);
      html_ += "\"></span>";
      html_ += gap_name(gap.kind);
      // A break reaching the day's end shows 24:00:00 from the end mark.
      html_ += "</td><td>" + hh_mm_ss(clock_at(day_, gap.start_s)) + "</td><td>" +
               hh_mm_ss(clock_at(day_, gap.end_s)) + "</td><td class=\"time\">" + hh_mm_ss(gap.end_s - gap.start_s) +
               "</td></tr>\n";
    }
    html_ += "</tbody>\n</table>\n";
  }

  // Every document with its application, longest first; a day of thousands of distinct titles
  // lists the longest few hundred and sums up the rest.
  void documents() {
    struct Row {
      const Lane* lane;
      const Document_total* doc;
    };
    std::vector<Row> rows;
    for (const auto& lane : summary_.lanes) {
      for (const auto& doc : lane.documents) rows.push_back({&lane, &doc});
    }
    // Only the first shown rows are ordered; the rest are only summed below. Ties fall to
    // application, then document name, so the list is the same on each render.
    const std::size_t shown = std::min(rows.size(), document_rows);
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                      [](const Row& a, const Row& b) {
                        if (a.doc->total != b.doc->total) return a.doc->total > b.doc->total;
                        if (a.lane->app != b.lane->app) return a.lane->app < b.lane->app;
                        return a.doc->name < b.doc->name;
                      });
    html_ += "<h2>Documents</h2>\n<table id=\"documents\">\n<thead><tr><th>Document</th><th>Application</th>"
             "<th>Category</th><th class=\"time\">Time</th><th class=\"time\">Activities</th>" +
             waiting_heading() + "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < shown; ++i) {
      // Both pointers lead into summary_, which lives as long as the Page.
      const auto& [lane, doc] = rows[i];
      html_ += "<tr><td class=\"doc\">";
      append_escaped(html_, document_name(doc->name, lane->stripped));
      html_ += "</td><td>";
      append_escaped(html_, lane_name(*lane));
      html_ += "</td>";
      category_cell(*lane, doc->category);
      html_ += "<td class=\"time\">" + hh_mm_ss(doc->total) + "</td><td class=\"time\">" +
               std::to_string(doc->activities) + "</td>" + waiting_cell(doc->waiting) + "</tr>\n";
    }
    html_ += "</tbody>\n";
    if (shown < rows.size()) {
      std::int64_t rest = 0;
      for (std::size_t i = shown; i < rows.size(); ++i) rest += rows[i].doc->total;
      // waiting_cell(0) adds an empty cell, keeping the footer's cells in line with the header.
      html_ += "<tfoot><tr><td id=\"more-documents\">" + plural(rows.size() - shown, "more document", "more documents") +
               "</td><td></td><td></td><td class=\"time\">" + hh_mm_ss(rest) + "</td><td></td>" + waiting_cell(0) +
               "</tr></tfoot>\n";
    }
    html_ += "</table>\n";
  }

  const Day_record& record_;
  const Timeline_day& day_;
  const Page_options& options_;
  const Day_summary summary_;
  const double units_per_second_;
  std::string html_;
};

// FNV-1a, 64 bits: enough to tell one state of a day from the next.
class Fingerprint {
 public:
  void add(std::string_view bytes) {
    // The length goes first, so "ab","c" and "a","bc" hash differently.
    add(static_cast<std::uint64_t>(bytes.size()));
    for (const char c : bytes) mix(static_cast<unsigned char>(c));
  }
  void add(std::uint64_t v) {
    // Eight bytes, least significant first, whatever the machine's byte order.
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(v >> (8 * i)));
  }
  void add(std::int64_t v) { add(static_cast<std::uint64_t>(v)); }
  std::string hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Sixteen lowercase hex digits, most significant first.
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(15 - i)] = digits[(hash_ >> (4 * i)) & 0xf];
    return out;
  }

 private:
  void mix(unsigned char c) {
    // Xor the byte in, then multiply, wrapping modulo 2^64.
    hash_ ^= c;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::string render_day_page(const Day_record& record, const Timeline_day& day, const Page_options& options) {
  // Each call summarises the record afresh.
  return Page(record, day, options).page();
}

std::string render_day_content(const Day_record& record, const Timeline_day& day, const Page_options& options) {
  return Page(record, day, options).content();
}

// Hashes every record field the page shows, including waiting flags and the program state, with
// each list's count before it; any change to these almost surely gives a new version. The options
// are not hashed.
std::string day_version(const Day_record& record, const Timeline_day& day) {
  Fingerprint f;
  f.add(day.date);
  f.add(day.start_s);
  f.add(static_cast<std::uint64_t>(record.activities.size()));
  for (const auto& a : record.activities) {
    const auto& e = a.sent;
    f.add(e.Timestamp_s);
    f.add(e.Duration_s);
    f.add(static_cast<std::uint64_t>(e.App_cat_nb));
    f.add(e.App_name);
    f.add(e.Doc_name);
    f.add(e.URL);
    f.add(static_cast<std::uint64_t>(a.waiting));
  }
  f.add(static_cast<std::uint64_t>(record.gaps.size()));
  for (const auto& g : record.gaps) {
    f.add(g.start_s);
    f.add(g.end_s);
    f.add(static_cast<std::uint64_t>(g.kind));
  }
  if (record.state) {
    // 1 + online gives 1 or 2, so a record with state differs from one without, and online from
    // offline.
    f.add(static_cast<std::uint64_t>(1 + record.state->online));
    f.add(record.state->paused_since.value_or(-1));
    f.add(static_cast<std::uint64_t>(record.state->waiting));
  }
  return f.hex();
}

}  // namespace trellivo::dayview
