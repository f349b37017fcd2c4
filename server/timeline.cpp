#include "server/timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "categories/categories.h"
#include "server/store.h"

namespace trellivo::server {
namespace {

using quic::fail;

// Drawing units of the SVG; it scales to the page's width.
constexpr double chart_width = 1000;
constexpr double label_width = 190;
constexpr double plot_left = label_width + 10;
constexpr double plot_width = chart_width - plot_left - 24;  // room for the last hour's label
constexpr double axis_height = 26;
constexpr double lane_height = 28;
constexpr double bar_height = 20;
// Bars narrower than this (in drawing units) join a neighbour closer than it in the same lane and
// category: a day of thousands of short glances stays a page of a few thousand shapes.
constexpr double merge_below = 0.75;
constexpr std::size_t label_chars = 26;
constexpr std::size_t hover_documents = 3;

// One colour per category of Known_prog_cat_list, then one for numbers without a name.
constexpr std::array<std::string_view, 27> palette{
    "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1", "#ff9da7", "#2b5797",
    "#1d7044", "#9c755f", "#17becf", "#393b79", "#8c1c6a", "#bcbd22", "#c43e1c", "#7b4173", "#e377c2",
    "#637939", "#6b6ecf", "#ce6dbd", "#8c6d31", "#5254a3", "#de9ed6", "#31a354", "#e6550d", "#7f7f7f"};

std::size_t colour_index(std::uint16_t category) {
  return std::min<std::size_t>(category, palette.size() - 1);
}

std::string category_label(std::uint16_t category) {
  if (auto name = category_name(category)) return std::string(*name);
  return "Category " + std::to_string(category);
}

// Stored texts came from clients: everything HTML or XML could read as markup is escaped, and
// control characters (which XML does not allow) become U+FFFD.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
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
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
  }
  return std::string(text);
}

void append_number(std::string& out, double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, ec == std::errc() ? end : buf);
}

std::string two_digits(std::int64_t v) {
  std::string out = std::to_string(v);
  if (out.size() < 2) out.insert(out.begin(), '0');
  return out;
}

std::string hh_mm_ss(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  return two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" + two_digits(seconds % 60);
}

// The local clock at `t` within the day, as seconds past midnight.
std::int64_t clock_at(const Timeline_day& day, std::int64_t t) {
  auto it = std::upper_bound(day.hours.begin(), day.hours.end(), t,
                             [](std::int64_t v, const Hour_mark& m) { return v < m.at; });
  if (it == day.hours.begin()) return t - day.start_s;
  --it;
  return it->clock_s + (t - it->at);
}

std::string app_label(const std::string& name) { return name.empty() ? "(no name)" : name; }

// One shape in a lane: one activity, or several short ones drawn together.
struct Bar {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t active = 0;  // sum of the activities' clipped lengths
  std::uint16_t category = 0;
  std::size_t activities = 0;
  std::vector<std::string_view> documents;  // the first few distinct ones
  bool more_documents = false;

  void add_document(std::string_view doc) {
    if (std::find(documents.begin(), documents.end(), doc) != documents.end()) return;
    if (documents.size() < hover_documents) {
      documents.push_back(doc);
    } else {
      more_documents = true;
    }
  }
};

struct Lane {
  std::string_view name;
  std::int64_t total = 0;
  std::size_t activities = 0;
  std::vector<Bar> bars;
  std::unordered_map<std::uint16_t, std::int64_t> time_by_category;

  std::uint16_t main_category() const {
    std::pair<std::uint16_t, std::int64_t> best{0, -1};
    for (const auto& [category, time] : time_by_category) {
      if (time > best.second || (time == best.second && category < best.first)) best = {category, time};
    }
    return best.first;
  }
};

struct Clipped {
  std::int64_t start;
  std::int64_t end;
  const TRVX::Event* event;
};

std::vector<Clipped> clip_to_day(const std::vector<TRVX::Event>& events, const Timeline_day& day) {
  std::vector<Clipped> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    if (e.Duration_s <= 0) continue;
    const std::int64_t end = e.Timestamp_s > std::numeric_limits<std::int64_t>::max() - e.Duration_s
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : e.Timestamp_s + e.Duration_s;
    const std::int64_t start = std::max(e.Timestamp_s, day.start_s);
    const std::int64_t clipped_end = std::min(end, day.end_s);
    if (clipped_end > start) out.push_back({start, clipped_end, &e});
  }
  std::stable_sort(out.begin(), out.end(), [](const Clipped& a, const Clipped& b) { return a.start < b.start; });
  return out;
}

// The shown span: the hours that hold activities, or the whole day when there are none.
std::pair<std::int64_t, std::int64_t> shown_span(const std::vector<Clipped>& clipped, const Timeline_day& day) {
  if (clipped.empty()) return {day.start_s, day.end_s};
  const std::int64_t first = clipped.front().start;
  std::int64_t last = first;
  for (const auto& c : clipped) last = std::max(last, c.end);
  std::int64_t from = day.start_s;
  std::int64_t to = day.end_s;
  for (const auto& m : day.hours) {
    if (m.at <= first) from = m.at;
    if (m.at >= last && m.at < to) to = m.at;
  }
  return {from, std::max(to, from + 1)};
}

std::vector<Lane> build_lanes(const std::vector<Clipped>& clipped, double units_per_second) {
  std::vector<Lane> lanes;
  std::unordered_map<std::string_view, std::size_t> lane_of;
  const double merge_gap_s = merge_below / units_per_second;
  for (const auto& c : clipped) {
    const auto& e = *c.event;
    auto [it, added] = lane_of.try_emplace(e.App_name, lanes.size());
    if (added) {
      lanes.emplace_back();
      lanes.back().name = e.App_name;
    }
    Lane& lane = lanes[it->second];
    const std::int64_t length = c.end - c.start;
    lane.total += length;
    ++lane.activities;
    lane.time_by_category[e.App_cat_nb] += length;

    Bar* last = lane.bars.empty() ? nullptr : &lane.bars.back();
    bool join = false;
    if (last && last->category == e.App_cat_nb) {
      const bool same_document = last->documents.size() == 1 && !last->more_documents &&
                                 last->documents.front() == e.Doc_name;
      const bool touching = c.start <= last->end;
      const bool tiny = static_cast<double>(length) < merge_gap_s ||
                        static_cast<double>(last->end - last->start) < merge_gap_s;
      join = (same_document && touching) ||
             (tiny && static_cast<double>(c.start - last->end) < merge_gap_s);
    }
    if (join) {
      last->end = std::max(last->end, c.end);
      last->active += length;
      ++last->activities;
      last->add_document(e.Doc_name);
    } else {
      Bar bar{c.start, c.end, length, e.App_cat_nb, 1, {}, false};
      bar.add_document(e.Doc_name);
      lane.bars.push_back(std::move(bar));
    }
  }
  std::sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    return a.total != b.total ? a.total > b.total : a.name < b.name;
  });
  return lanes;
}

constexpr std::string_view page_style = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;background:#fff}
h1{font-size:20px;margin:0 0 4px}
p{margin:4px 0 12px}
svg{display:block;width:100%;height:auto;max-width:1200px}
svg text{font:12px system-ui,sans-serif;fill:#333}
.tick{stroke:#ddd;stroke-width:1}
.lane{fill:#f6f6f6}
.bar:hover{stroke:#000;stroke-width:1.5}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:12px 0;padding:0;list-style:none}
.swatch{display:inline-block;width:12px;height:12px;margin-right:6px;vertical-align:-1px;border-radius:2px}
table{border-collapse:collapse;margin-top:12px}
th,td{padding:3px 12px 3px 0;text-align:left}
td.time,th.time{text-align:right;font-variant-numeric:tabular-nums}
tfoot td{border-top:1px solid #999;font-weight:600}
.empty{padding:24px;background:#f6f6f6;max-width:600px}
)";

class Page {
 public:
  Page(const Timeline_day& day, std::size_t expected_shapes) : day_(day) { html_.reserve(4096 + expected_shapes * 200); }

  std::string finish(const std::vector<Lane>& lanes, std::pair<std::int64_t, std::int64_t> span,
                     double units_per_second) {
    std::int64_t total = 0;
    std::size_t activities = 0;
    std::vector<std::uint16_t> categories;
    for (const auto& lane : lanes) {
      total += lane.total;
      activities += lane.activities;
      for (const auto& [category, time] : lane.time_by_category) categories.push_back(category);
    }
    std::sort(categories.begin(), categories.end());
    categories.erase(std::unique(categories.begin(), categories.end()), categories.end());

    head(categories);
    html_ += "<h1>Timeline of ";
    html_ += day_.date;
    html_ += "</h1>\n<p>";
    if (lanes.empty()) {
      html_ += "Total 00:00:00.</p>\n<p class=\"empty\" id=\"no-activities\">No activities were recorded on ";
      html_ += day_.date;
      html_ += ".</p>\n";
    } else {
      html_ += "Total <strong id=\"day-total\">" + hh_mm_ss(total) + "</strong> in " +
               std::to_string(lanes.size()) + (lanes.size() == 1 ? " application, " : " applications, ") +
               std::to_string(activities) + (activities == 1 ? " activity" : " activities") +
               "; times are local.</p>\n";
      chart(lanes, span, units_per_second);
      legend(categories);
      totals(lanes, total);
    }
    html_ += "</body>\n</html>\n";
    return std::move(html_);
  }

 private:
  void head(const std::vector<std::uint16_t>& categories) {
    html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing on this page may load or run anything, whatever the stored texts hold.
    html_ += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
    html_ += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Trellivo timeline ";
    html_ += day_.date;
    html_ += "</title>\n<style>";
    html_ += page_style;
    for (const auto category : categories) {
      const auto i = std::to_string(category);
      const auto colour = palette[colour_index(category)];
      html_ += ".c" + i + "{fill:" + std::string(colour) + "}.k" + i + "{background:" + std::string(colour) + "}\n";
    }
    html_ += "</style>\n</head>\n<body>\n";
  }

  double x_of(std::int64_t t) const {
    return plot_left + static_cast<double>(t - span_.first) * units_per_second_;
  }

  void chart(const std::vector<Lane>& lanes, std::pair<std::int64_t, std::int64_t> span, double units_per_second) {
    span_ = span;
    units_per_second_ = units_per_second;
    const double height = axis_height + lane_height * static_cast<double>(lanes.size()) + 4;
    html_ += "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
    append_number(html_, chart_width);
    html_ += ' ';
    append_number(html_, height);
    html_ += "\" role=\"img\" aria-label=\"Activities of ";
    html_ += day_.date;
    html_ += " by application\">\n";
    axis(height);
    for (std::size_t i = 0; i < lanes.size(); ++i) lane(lanes[i], axis_height + lane_height * static_cast<double>(i));
    html_ += "</svg>\n";
  }

  void axis(double height) {
    const std::int64_t span_hours = (span_.second - span_.first + 3599) / 3600;
    const std::int64_t step_hours = span_hours <= 12 ? 1 : span_hours <= 24 ? 2 : 3;
    html_ += "<g class=\"axis\">";
    for (const auto& mark : day_.hours) {
      if (mark.at < span_.first || mark.at > span_.second) continue;
      if (mark.clock_s % 3600 != 0 || (mark.clock_s / 3600) % step_hours != 0) continue;
      const double x = x_of(mark.at);
      html_ += "<line class=\"tick\" x1=\"";
      append_number(html_, x);
      html_ += "\" x2=\"";
      append_number(html_, x);
      html_ += "\" y1=\"18\" y2=\"";
      append_number(html_, height);
      html_ += "\"/><text x=\"";
      append_number(html_, x);
      html_ += "\" y=\"13\" text-anchor=\"middle\">" + two_digits(mark.clock_s / 3600) + ":00</text>";
    }
    html_ += "</g>\n";
  }

  void lane(const Lane& lane, double top) {
    const std::string name = app_label(std::string(lane.name));
    html_ += "<g class=\"lane-group\" data-app=\"";
    append_escaped(html_, name);
    html_ += "\"><rect class=\"lane\" x=\"0\" y=\"";
    append_number(html_, top + 2);
    html_ += "\" width=\"";
    append_number(html_, chart_width);
    html_ += "\" height=\"";
    append_number(html_, lane_height - 4);
    html_ += "\"/><text class=\"lane-label\" x=\"6\" y=\"";
    append_number(html_, top + lane_height / 2 + 4);
    html_ += "\"><title>";
    append_escaped(html_, name);
    html_ += "</title>";
    append_escaped(html_, shortened(name, label_chars));
    html_ += "</text>\n";
    for (const auto& bar : lane.bars) this->bar(bar, name, top);
    html_ += "</g>\n";
  }

  void bar(const Bar& bar, const std::string& app, double top) {
    const double x = x_of(bar.start);
    // At least a hairline, so that a lone short activity still shows.
    const double width = std::max(x_of(bar.end) - x, 0.5);
    html_ += "<rect class=\"bar c" + std::to_string(bar.category) + "\" x=\"";
    append_number(html_, x);
    html_ += "\" y=\"";
    append_number(html_, top + (lane_height - bar_height) / 2);
    html_ += "\" width=\"";
    append_number(html_, width);
    html_ += "\" height=\"";
    append_number(html_, bar_height);
    html_ += "\"><title>";
    if (bar.documents.size() == 1 && !bar.more_documents) {
      append_escaped(html_, bar.documents.front().empty() ? "(no document)" : bar.documents.front());
      if (bar.activities > 1) html_ += " (" + std::to_string(bar.activities) + " activities)";
    } else {
      html_ += std::to_string(bar.activities) + " activities: ";
      for (std::size_t i = 0; i < bar.documents.size(); ++i) {
        if (i) html_ += ", ";
        append_escaped(html_, bar.documents[i].empty() ? "(no document)" : bar.documents[i]);
      }
      if (bar.more_documents) html_ += ", \xE2\x80\xA6";
    }
    html_ += '\n';
    append_escaped(html_, app);
    html_ += " \xC2\xB7 ";
    append_escaped(html_, category_label(bar.category));
    html_ += '\n' + hh_mm_ss(clock_at(day_, bar.start)) + " \xE2\x80\x93 " + hh_mm_ss(clock_at(day_, bar.end)) +
             ", " + hh_mm_ss(bar.active) + "</title></rect>\n";
  }

  void legend(const std::vector<std::uint16_t>& categories) {
    html_ += "<ul class=\"legend\" id=\"legend\">";
    for (const auto category : categories) {
      html_ += "<li><span class=\"swatch k" + std::to_string(category) + "\"></span>";
      append_escaped(html_, category_label(category));
      html_ += "</li>";
    }
    html_ += "</ul>\n";
  }

  void totals(const std::vector<Lane>& lanes, std::int64_t total) {
    html_ += "<table id=\"totals\">\n<thead><tr><th>Application</th><th>Category</th><th class=\"time\">Time</th>"
             "<th class=\"time\">Activities</th></tr></thead>\n<tbody>\n";
    for (const auto& lane : lanes) {
      const auto category = lane.main_category();
      html_ += "<tr><td>";
      append_escaped(html_, app_label(std::string(lane.name)));
      html_ += "</td><td><span class=\"swatch k" + std::to_string(category) + "\"></span>";
      append_escaped(html_, category_label(category));
      html_ += "</td><td class=\"time\">" + hh_mm_ss(lane.total) + "</td><td class=\"time\">" +
               std::to_string(lane.activities) + "</td></tr>\n";
    }
    html_ += "</tbody>\n<tfoot><tr><td>Total</td><td></td><td class=\"time\">" + hh_mm_ss(total) +
             "</td><td></td></tr></tfoot>\n</table>\n";
  }

  const Timeline_day& day_;
  std::string html_;
  std::pair<std::int64_t, std::int64_t> span_{0, 1};
  double units_per_second_ = 1;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

std::int64_t local_midnight(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// The page is written beside its final name and renamed over it, so a reader never sees half a
// page and a failed write leaves what was there.
Result<void> write_whole(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  if (!target.has_filename()) return fail(path + ": not a file name");
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  auto give_up = [&](const char* what) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(path + ": " + what + ": " + why);
  };
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("sync");
  if (::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(path + ": close: " + why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(path + ": " + why);
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Result<Timeline_day> local_day(const std::string& date) {
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int v = 0;
    auto [end, ec] = std::from_chars(date.data() + from, date.data() + from + count, v);
    if (ec != std::errc() || end != date.data() + from + count) return std::nullopt;
    return v;
  };
  const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                      std::all_of(date.begin(), date.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
  const auto year = shaped ? digits(0, 4) : std::nullopt;
  const auto month = shaped ? digits(5, 2) : std::nullopt;
  const auto mday = shaped ? digits(8, 2) : std::nullopt;
  if (!year || !month || !mday) return fail("want YYYY-MM-DD: " + date);
  if (*year < 1970 || *month < 1 || *month > 12 || *mday < 1 || *mday > days_in_month(*year, *month)) {
    return fail("no such date: " + date);
  }
  Timeline_day day;
  day.date = date;
  day.start_s = local_midnight(*year, *month, *mday);
  // mktime normalises the day after the month's last.
  day.end_s = local_midnight(*year, *month, *mday + 1);
  if (day.start_s < 0 || day.end_s <= day.start_s) return fail("no such local day: " + date);
  // Stepping by real hours from midnight gives 23 or 25 marks on the days the clock changes.
  for (std::int64_t t = day.start_s; t < day.end_s; t += 3600) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    day.hours.push_back({t, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec});
  }
  day.hours.push_back({day.end_s, 24 * 3600});
  return day;
}

Timeline_day local_day_of(std::int64_t now_s) {
  const std::time_t t = static_cast<std::time_t>(now_s);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  auto day = local_day(buf);
  return day ? *day : Timeline_day{buf, now_s, now_s + 1, {}};
}

std::string render_timeline(const std::vector<TRVX::Event>& events, const Timeline_day& day) {
  const auto clipped = clip_to_day(events, day);
  const auto span = shown_span(clipped, day);
  const double units_per_second = plot_width / static_cast<double>(span.second - span.first);
  const auto lanes = build_lanes(clipped, units_per_second);
  std::size_t shapes = 0;
  for (const auto& lane : lanes) shapes += lane.bars.size();
  return Page(day, shapes).finish(lanes, span, units_per_second);
}

int timeline_command(const std::string& data_dir, const std::map<std::string, std::string>& options, Logger& log,
                     std::ostream& out) {
  Timeline_day day;
  if (auto it = options.find("day"); it != options.end()) {
    auto named = local_day(it->second);
    if (!named) {
      log.Error("Bad --day: ", named.error().message());
      return 2;
    }
    day = std::move(*named);
  } else {
    day = local_day_of(static_cast<std::int64_t>(std::time(nullptr)));
  }
  const std::string database = data_dir + "/server.db";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(database, ec)) {
    log.Error("No server store to read: ", database, " does not exist");
    return 1;
  }
  auto store = Store::open(database);
  if (!store) {
    log.Error("Cannot open the server store: ", store.error().message());
    return 1;
  }
  auto events = (*store)->events_overlapping(day.start_s, day.end_s);
  if (!events) {
    log.Error("Cannot read the stored events: ", events.error().message());
    return 1;
  }
  const auto it = options.find("out");
  const std::string path = it != options.end() ? it->second : data_dir + "/timeline-" + day.date + ".html";
  if (auto written = write_whole(path, render_timeline(*events, day)); !written) {
    log.Error("Cannot write the timeline: ", written.error().message());
    return 1;
  }
  out << path << "\n";
  return 0;
}

}  // namespace trellivo::server
