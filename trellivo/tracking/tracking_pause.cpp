#include "trellivo/tracking/tracking_pause.h"

#include <charconv>
#include <utility>

namespace trellivo {

Tracking_pause::Tracking_pause(Tracking_pause_ports ports, std::optional<std::int64_t> inherited)
    : ports_(std::move(ports)) {
  if (!inherited) return;
  paused_since_ = inherited;
  // The earlier process noted the stretch up to its stop; this one notes its own.
  gap_start_ = ports_.now();
  // A sample taken before the first poll (start-up takes one) is dropped by this break.
  break_at_ = inherited;
  ports_.log.Info("Tracking stays paused, as it was before the restart");
  if (ports_.show) ports_.show(true);
}

void Tracking_pause::set_paused(bool paused) {
  std::optional<dayview::Day_gap> gap;
  {
    std::lock_guard lock(mutex_);
    if (paused_since_.has_value() == paused) return;
    const std::int64_t now = ports_.now();
    if (paused) {
      paused_since_ = now;
      gap_start_ = now;
      // A pause and a resume between two polls: the first pause's break still applies.
      if (!break_at_) break_at_ = now;
      ports_.log.Info("Tracking paused");
    } else {
      paused_since_.reset();
      gap = dayview::Day_gap{.start_s = gap_start_, .end_s = now, .kind = dayview::Day_gap::Kind::paused};
      ports_.log.Info("Tracking resumed");
    }
    if (ports_.show) ports_.show(paused);
  }
  if (gap) note(gap->start_s, gap->end_s);
}

std::optional<std::int64_t> Tracking_pause::paused_since() const {
  std::lock_guard lock(mutex_);
  return paused_since_;
}

Tracking_pause::Due Tracking_pause::take_due() {
  std::lock_guard lock(mutex_);
  Due due{.break_at = break_at_, .paused = paused_since_.has_value()};
  break_at_.reset();
  return due;
}

bool Tracking_pause::watch() {
  if (std::exchange(skipped_, false) && ports_.watch_afresh) ports_.watch_afresh();
  return !ports_.watch || ports_.watch();
}

bool Tracking_pause::before_sample() {
  const Due due = take_due();
  if (!due.break_at && due.paused) {
    skipped_ = true;
    return false;
  }
  const bool take = watch();
  if (due.break_at) ports_.break_off(*due.break_at);
  return !due.paused && take;
}

void Tracking_pause::at_stop() {
  (void)before_sample();
  std::optional<std::int64_t> start;
  std::int64_t end = 0;
  {
    std::lock_guard lock(mutex_);
    if (!paused_since_) return;
    start = gap_start_;
    end = ports_.now();
    // A resume after this point (the process is ending) notes only what follows.
    gap_start_ = end;
  }
  note(*start, end);
}

void Tracking_pause::note(std::int64_t start, std::int64_t end) const {
  // A clock that stepped back leaves no stretch that could be told.
  if (!ports_.note_gap || end <= start) return;
  ports_.note_gap(dayview::Day_gap{.start_s = start, .end_s = end, .kind = dayview::Day_gap::Kind::paused});
}

std::optional<std::int64_t> inherited_pause(std::string_view text, std::int64_t now, Logger& log) {
  if (text.empty()) return std::nullopt;
  std::int64_t since = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), since);
  if (failure != std::errc{} || end != text.data() + text.size()) {
    log.Error(paused_since_variable, " is not a number of seconds: \"", text, "\"; paused from now on");
    return now;
  }
  return since;
}

std::string paused_since_text(std::optional<std::int64_t> since) { return since ? std::to_string(*since) : ""; }

}  // namespace trellivo
