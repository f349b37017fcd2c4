#include "trellivo/tracking/tracker.h"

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
  finish_current(*pending_);
  cur_act_ = std::move(*pending_);
  pending_.reset();
}

void Tracker::finish_current(QARTA::Window_info& successor) {
  Logger& log = ports_.log;
  QARTA::Window_info& finished = *cur_act_;
  if (!finished.Is_monitored && !successor.Is_monitored) {
    // Consecutive unmonitored activities become one that began when the older one began.
    successor.Timestamp = finished.Timestamp;
    return;
  }
  finish(finished, successor.Timestamp);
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

std::optional<QARTA::Window_info> Tracker::finish_at_stop() {
  pending_.reset();
  if (!cur_act_) return std::nullopt;
  std::optional<QARTA::Window_info> finished = std::move(cur_act_);
  cur_act_.reset();
  finish(*finished, ports_.now());
  return finished;
}

}  // namespace trellivo
