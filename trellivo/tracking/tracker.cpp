#include "trellivo/tracking/tracker.h"

#include <algorithm>
#include <thread>

#include "trellivo/tracking/window_info_json.h"

namespace trellivo {

namespace {

constexpr std::int64_t promotion_polls = 5;
constexpr std::int64_t reconnect_every = 10;
constexpr std::int64_t docs_refresh_every = 55;

const std::string& owner_name(const QARTA::Window_info& w) {
  static const std::string none;
  return w.Owner ? w.Owner->Name : none;
}

bool same_window(const QARTA::Window_info& a, const QARTA::Window_info& b) {
  return a.Title == b.Title && owner_name(a) == owner_name(b);
}

void strip_details(QARTA::Window_info& activity) {
  activity.App_cat_nb = 0;
  if (activity.Owner) activity.Owner->Name.clear();
  activity.Curated_title.clear();
  activity.Title.clear();
  activity.Doc.clear();
  activity.URL.clear();
}

}  // namespace

Tracker::Tracker(Tracker_ports ports) : ports_(std::move(ports)) {
  if (!ports_.start_task) {
    ports_.start_task = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  }
  if (ports_.monitored_generation) monitored_generation_ = ports_.monitored_generation();
}

const QARTA::Window_info* Tracker::candidate_act() const {
  if (pending_) return &*pending_;
  return cur_act();
}

void Tracker::start(QARTA::Window_info& record) const {
  record.Timestamp = ports_.now();
  record.Duration = 0;
}

void Tracker::process_win_info(std::string_view text) {
  Logger& log = ports_.log;
  if (text.empty()) {
    log.Error("Empty activity");
    return;
  }
  auto decoded = decode_window_info(text);
  if (!decoded) {
    log.Error("Error unmarshalling window info: ", decoded.error());
    return;
  }
  follow_monitored_list();
  QARTA::Window_info& sample = *decoded;
  if (!sample.Owner) sample.Owner.emplace().Name = "Unknown";
  sample.Is_monitored = ports_.is_a_monitored_app(sample);

  if (!cur_act_) {
    start(sample);
    if (sample.Is_monitored) {
      log.Debug("Initial candidate activity: ", sample.Title, " (", owner_name(sample), ")");
    } else {
      log.Debug("Initial candidate activity");
    }
    cur_act_ = std::move(sample);
    cur_own_start_.reset();
    return;
  }

  if (!same_window(sample, candidate())) {
    if (pending_ && same_window(sample, *cur_act_)) {
      pending_.reset();
      log.Debug("Reverting to previous candidate activity");
      return;
    }
    start(sample);
    if (sample.Is_monitored) {
      log.Debug("New candidate activity: ", sample.Title, " (", owner_name(sample), ")");
    } else {
      log.Debug("New unmonitored candidate activity");
    }
    pending_ = std::move(sample);
    return;
  }

  count_match();
}

void Tracker::count_match() {
  QARTA::Window_info& candidate_act = candidate();
  const std::int64_t matches = ++candidate_act.Duration;
  if (matches % reconnect_every == 0 && ports_.is_offline()) ports_.start_task(ports_.reconnect);

  if (!pending_ || matches < promotion_polls) {
    // The refresh is an empty request: when a hundred are already waiting, one more adds nothing,
    // so a full docs queue never holds up the poll.
    if (matches % docs_refresh_every == 0) {
      TRVX::Doc refresh;
      (void)ports_.docs_stream_writes.try_put(refresh);
    }
    return;
  }
  promote();
}

void Tracker::promote() {
  ports_.log.Debug("Candidate is now considered current activity");
  const std::int64_t own_start = pending_->Timestamp;
  finish_current(*pending_);
  if (pending_->Timestamp != own_start) {
    cur_own_start_ = own_start;
  } else {
    cur_own_start_.reset();
  }
  cur_act_ = std::move(*pending_);
  pending_.reset();
}

void Tracker::finish_current(QARTA::Window_info& successor) {
  QARTA::Window_info& finished = *cur_act_;
  if (!finished.Is_monitored && !successor.Is_monitored) {
    // Consecutive unmonitored activities become one that began when the older one began.
    successor.Timestamp = finished.Timestamp;
    return;
  }
  finish(finished, successor.Timestamp);
  send(finished);
}

void Tracker::send(QARTA::Window_info& finished) {
  Logger& log = ports_.log;
  const std::string curated_title = finished.Curated_title;
  const std::string name = owner_name(finished);
  if (ports_.write_ahead) ports_.write_ahead(finished);
  if (ports_.act_stream_writes.try_put(finished)) {
    log.Debug("Send act ", curated_title, " (", name, ") to stream");
  } else {
    log.Alert("Activities stream is full, dropping activity");
  }
}

void Tracker::finish(QARTA::Window_info& finished, std::int64_t end) const {
  finished.Duration = end - finished.Timestamp;
  if (finished.Is_monitored) {
    ports_.log.Debug("Sending monitored activity to server: ", finished.Title, " (", owner_name(finished), ")");
  } else {
    ports_.log.Debug("Unmonitored activity not detailed sent to server");
    strip_details(finished);
  }
}

void Tracker::break_off(std::int64_t end) {
  follow_monitored_list();
  std::optional<QARTA::Window_info> pending = std::move(pending_);
  pending_.reset();
  cur_own_start_.reset();
  if (!cur_act_) return;
  QARTA::Window_info finished = std::move(*cur_act_);
  cur_act_.reset();
  if (pending) end = std::min(end, pending->Timestamp);
  if (end <= finished.Timestamp) {
    ports_.log.Debug("Activity in progress ends before it began: not sent");
    return;
  }
  finish(finished, end);
  send(finished);
}

void Tracker::follow_monitored_list() {
  if (!ports_.monitored_generation) return;
  const std::uint64_t generation = ports_.monitored_generation();
  if (generation == monitored_generation_) return;
  monitored_generation_ = generation;
  reclassify();
}

void Tracker::reclassify() {
  if (pending_) pending_->Is_monitored = ports_.is_a_monitored_app(*pending_);
  if (!cur_act_) return;
  const bool was_monitored = cur_act_->Is_monitored;
  cur_act_->Is_monitored = ports_.is_a_monitored_app(*cur_act_);
  if (cur_act_->Is_monitored == was_monitored) return;
  ports_.log.Debug("Activity in progress is now ", cur_act_->Is_monitored ? "monitored" : "unmonitored");
  if (cur_act_->Is_monitored && cur_own_start_) {
    QARTA::Window_info absorbed = *cur_act_;
    absorbed.Is_monitored = false;
    finish(absorbed, *cur_own_start_);
    send(absorbed);
    cur_act_->Timestamp = *cur_own_start_;
  }
  cur_own_start_.reset();
}

std::optional<QARTA::Window_info> Tracker::finish_at_stop() {
  pending_.reset();
  cur_own_start_.reset();
  if (!cur_act_) return std::nullopt;
  std::optional<QARTA::Window_info> finished = std::move(cur_act_);
  cur_act_.reset();
  finish(*finished, ports_.now());
  return finished;
}

}  // namespace trellivo
