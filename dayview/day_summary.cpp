/*
 * Turns a day's record into the figures and shapes a page draws. Activities and breaks are first
 * cut to the day's bounds and ordered by start; their earliest start and latest end pick the shown
 * span, widened to hour marks, and that span's seconds per plot unit set how short a bar must be
 * to join a neighbour. Each clipped activity then goes to a lane (one per application name, plus
 * one shared lane for activities sent without details), adds to the lane, document, category and
 * day totals, and either extends the lane's last bar or starts a new one. Last, each lane takes
 * its dominant category, and lanes, documents and categories are sorted longest first.
 */
#include "dayview/day_summary.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace trellivo::dayview {
namespace {

// An activity cut to the day, with a pointer to the record entry it came from; the pointer stays
// valid only while the activities vector is left unchanged.
struct Clipped {
  std::int64_t start;
  std::int64_t end;
  const Day_activity* activity;
};

// Saturates at the largest int64 instead of overflowing. Only positive durations reach here,
// because clip_to_day skips the rest, so the subtraction in the test cannot overflow either.
std::int64_t end_of(const TRVX::Event& e) {
  return e.Timestamp_s > std::numeric_limits<std::int64_t>::max() - e.Duration_s
             ? std::numeric_limits<std::int64_t>::max()
             : e.Timestamp_s + e.Duration_s;
}

// Example: an activity starting at 23:50 on the previous day and lasting 20 minutes becomes 00:00
// to 00:10 here. The stable sort orders by clipped start and keeps activities with the same start
// in the order they finished.
std::vector<Clipped> clip_to_day(const std::vector<Day_activity>& activities, const Timeline_day& day) {
  std::vector<Clipped> out;
  out.reserve(activities.size());
  for (const auto& a : activities) {
    if (a.sent.Duration_s <= 0) continue;
    const std::int64_t start = std::max(a.sent.Timestamp_s, day.start_s);
    const std::int64_t end = std::min(end_of(a.sent), day.end_s);
    if (end > start) out.push_back({start, end, &a});
  }
  std::stable_sort(out.begin(), out.end(), [](const Clipped& a, const Clipped& b) { return a.start < b.start; });
  return out;
}

// Breaks get no length check of their own; one that misses the day or has no length fails the end
// > start test.
std::vector<Day_gap> clip_gaps(const std::vector<Day_gap>& gaps, const Timeline_day& day) {
  std::vector<Day_gap> out;
  for (const auto& g : gaps) {
    const std::int64_t start = std::max(g.start_s, day.start_s);
    const std::int64_t end = std::min(g.end_s, day.end_s);
    if (end > start) out.push_back({start, end, g.kind});
  }
  std::stable_sort(out.begin(), out.end(), [](const Day_gap& a, const Day_gap& b) { return a.start_s < b.start_s; });
  return out;
}

// Whole local hours around what there is to show.
std::pair<std::int64_t, std::int64_t> shown_span(std::int64_t first, std::int64_t last, const Timeline_day& day) {
  std::int64_t from = day.start_s;
  std::int64_t to = day.end_s;
  // from becomes the last mark at or before the first moment, and to the first mark at or after
  // the last moment. Example: activity from 09:20 to 17:05 gives 09:00 to 18:00.
  for (const auto& m : day.hours) {
    if (m.at <= first) from = m.at;
    if (m.at >= last && m.at < to) to = m.at;
  }
  // Keeps the span at least one second wide, so the per-unit scales never divide by zero.
  return {from, std::max(to, from + 1)};
}

// With bar_documents = 3, the documents A, B, A, C, D leave [A, B, C] and set more_documents; a
// name already listed changes nothing.
void add_document(Bar& bar, std::string_view doc) {
  if (std::find(bar.documents.begin(), bar.documents.end(), doc) != bar.documents.end()) return;
  if (bar.documents.size() < bar_documents) {
    bar.documents.push_back(doc);
  } else {
    bar.more_documents = true;
  }
}

// A lane while it is filled: where each document's total sits, and the time per category.
struct Lane_tally {
  std::unordered_map<std::string_view, std::size_t> document_at;
  std::unordered_map<std::uint16_t, std::int64_t> time_by_category;
};

}  // namespace

// Only all four fields empty or zero count; an activity with a document or a category but no
// application name is an ordinary one.
bool is_stripped(const TRVX::Event& sent) {
  return sent.App_name.empty() && sent.Doc_name.empty() && sent.URL.empty() && sent.App_cat_nb == 0;
}

Day_summary summarise_day(const Day_record& record, const Timeline_day& day, double plot_units,
                          double merge_below_units, double join_within_units) {
  Day_summary out;
  const auto clipped = clip_to_day(record.activities, day);
  out.gaps = clip_gaps(record.gaps, day);

  // Starting with first above last lets the test below see that nothing lies in the day.
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (const auto& c : clipped) {
    first = std::min(first, c.start);
    last = std::max(last, c.end);
  }
  for (const auto& g : out.gaps) {
    first = std::min(first, g.start_s);
    last = std::max(last, g.end_s);
    (g.kind == Day_gap::Kind::away ? out.away : out.paused) += g.end_s - g.start_s;
  }
  if (first > last) {
    out.shown_from = day.start_s;
    out.shown_to = day.end_s;
  } else {
    std::tie(out.shown_from, out.shown_to) = shown_span(first, last, day);
  }
  // Example: a span of 09:00 to 18:00 (32400 s) drawn 776 units wide is about 41.8 s per unit, so
  // with 0.75 and 2 units, bars under about 31 s may join neighbours less than about 84 s away.
  const double seconds_per_unit = static_cast<double>(out.shown_to - out.shown_from) / std::max(plot_units, 1.0);
  const double tiny_s = merge_below_units * seconds_per_unit;
  const double join_s = join_within_units * seconds_per_unit;

  std::vector<Lane_tally> tallies;
  std::unordered_map<std::string_view, std::size_t> lane_of;
  std::size_t stripped_lane = std::numeric_limits<std::size_t>::max();
  std::unordered_map<std::uint16_t, std::size_t> category_at;
  for (const auto& c : clipped) {
    const auto& e = c.activity->sent;
    const bool stripped = is_stripped(e);
    std::size_t index;
    if (stripped) {
      if (stripped_lane == std::numeric_limits<std::size_t>::max()) {
        stripped_lane = out.lanes.size();
        out.lanes.emplace_back().stripped = true;
        tallies.emplace_back();
      }
      index = stripped_lane;
    } else {
      // The first time a name is seen it gets the next lane index; lanes and tallies grow
      // together, so one index serves both.
      auto [it, added] = lane_of.try_emplace(e.App_name, out.lanes.size());
      if (added) {
        out.lanes.emplace_back().app = e.App_name;
        tallies.emplace_back();
      }
      index = it->second;
    }
    Lane& lane = out.lanes[index];
    Lane_tally& tally = tallies[index];
    const std::int64_t length = c.end - c.start;
    const std::size_t waiting = c.activity->waiting ? 1 : 0;
    lane.total += length;
    ++lane.activities;
    lane.waiting += waiting;
    // Tallied per lane, since one application can report several categories.
    tally.time_by_category[e.App_cat_nb] += length;

    // A document keeps the category of its first activity, even if later ones report another.
    auto [doc_it, new_doc] = tally.document_at.try_emplace(e.Doc_name, lane.documents.size());
    if (new_doc) {
      auto& added = lane.documents.emplace_back();
      added.name = e.Doc_name;
      added.category = e.App_cat_nb;
    }
    Document_total& doc = lane.documents[doc_it->second];
    doc.total += length;
    ++doc.activities;
    doc.waiting += waiting;

    // Stripped time counts in the day's total but in no category.
    if (stripped) {
      ++out.stripped;
      out.stripped_total += length;
    } else {
      auto [cat_it, new_cat] = category_at.try_emplace(e.App_cat_nb, out.categories.size());
      if (new_cat) out.categories.emplace_back().category = e.App_cat_nb;
      out.categories[cat_it->second].total += length;
      ++out.categories[cat_it->second].activities;
    }

    out.total += length;
    ++out.activities;
    out.waiting += waiting;

    Bar* previous = lane.bars.empty() ? nullptr : &lane.bars.back();
    bool join = false;
    if (previous && previous->category == e.App_cat_nb) {
      // same_document: the bar so far shows only this document. touching: starts come in order, so
      // this activity overlaps or abuts the bar.
      const bool same_document = previous->documents.size() == 1 && !previous->more_documents &&
                                 previous->documents.front() == e.Doc_name;
      const bool touching = c.start <= previous->end;
      const bool tiny =
          static_cast<double>(length) < tiny_s || static_cast<double>(previous->end - previous->start) < tiny_s;
      // Example: with tiny_s 31 and join_s 84, a 10 s activity starting 50 s after a same-category
      // bar ends joins it; starting 100 s after, it does not.
      join = (same_document && touching) || (tiny && static_cast<double>(c.start - previous->end) < join_s);
    }
    if (join) {
      // active adds the full length even when the activity ends inside the bar.
      previous->end = std::max(previous->end, c.end);
      previous->active += length;
      ++previous->activities;
      previous->waiting += waiting;
      add_document(*previous, e.Doc_name);
    } else {
      Bar bar{c.start, c.end, length, e.App_cat_nb, 1, waiting, {}, false};
      add_document(bar, e.Doc_name);
      lane.bars.push_back(std::move(bar));
    }
  }

  for (std::size_t i = 0; i < out.lanes.size(); ++i) {
    Lane& lane = out.lanes[i];
    // Most time wins, the lower number on a tie, so the unordered map's order does not matter.
    // Example: 300 s in category 1 and 300 s in 6 picks 1.
    std::pair<std::uint16_t, std::int64_t> best{0, -1};
    for (const auto& [category, time] : tallies[i].time_by_category) {
      if (time > best.second || (time == best.second && category < best.first)) best = {category, time};
    }
    lane.category = best.first;
    std::stable_sort(lane.documents.begin(), lane.documents.end(),
                     [](const Document_total& a, const Document_total& b) { return a.total > b.total; });
  }
  // Sorted only after the loop above, which reads tallies by lane index.
  std::sort(out.lanes.begin(), out.lanes.end(), [](const Lane& a, const Lane& b) {
    if (a.total != b.total) return a.total > b.total;
    if (a.stripped != b.stripped) return b.stripped;  // the withheld lane after named ones of its length
    return a.app < b.app;
  });
  std::sort(out.categories.begin(), out.categories.end(), [](const Category_total& a, const Category_total& b) {
    return a.total != b.total ? a.total > b.total : a.category < b.category;
  });
  return out;
}

}  // namespace trellivo::dayview
