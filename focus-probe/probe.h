#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app_catalogue.h"
#include "desktop.h"
#include "window_record.h"

namespace focus_probe {

// A name that could leave the recent-documents place or match by pattern is never looked up.
bool is_plain_document_name(std::string_view doc);

struct Process_identity {
  std::string executable;  // base name, "Unknown" when the process cannot be opened
  const App_entry* entry;  // null when the catalogue has no row for it
};

Process_identity identify_process(Desktop& desktop, const App_catalogue& catalogue, std::uint64_t pid);

Window_info probe_window(Desktop& desktop, const App_catalogue& catalogue);

struct Probe_output {
  std::string out;
  std::string err;
  int exit_code = 0;
};

Probe_output run_probe(std::expected<std::unique_ptr<Desktop>, Desktop_failure> desktop,
                       const App_catalogue& catalogue);

}  // namespace focus_probe
