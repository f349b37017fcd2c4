#pragma once

#include <string>
#include <string_view>

#include "app_catalogue.h"

namespace focus_probe {

struct Curation {
  std::string Curated_title;
  std::string Doc;
};

// `entry` may be null (an executable without a catalogue row).
Curation curate_title(std::string_view title, const App_entry* entry);

}  // namespace focus_probe
