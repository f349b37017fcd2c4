#pragma once
// `timeline`: a day's stored events as one self-contained HTML page (dayview/render_day.h).
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/logger.h"
#include "dayview/local_day.h"
#include "quic/error.h"
#include "server/store.h"
#include "wire/TRVX/event.h"

namespace trellivo::server {

using quic::Result;

// The page for `day` from the events as stored: the server knows no breaks nor program state.
std::string render_timeline(const std::vector<TRVX::Event>& events, const dayview::Timeline_day& day);

// `timeline [--day YYYY-MM-DD] [--out FILE]`: renders the day from `database`, writes the page
// whole (a new file renamed over; by default in `data_dir`), prints its path; the exit status.
int timeline_command(const std::string& data_dir, const Database_location& database,
                     const std::map<std::string, std::string>& options, Logger& log, std::ostream& out);

}  // namespace trellivo::server
