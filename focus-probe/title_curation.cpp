#include "title_curation.h"

#include <regex>

namespace focus_probe {
namespace {

// Removes every match of `pattern`, left to right, as a global replacement by nothing would. Every
// match holds `anchor`, so the pattern is compiled only when the title holds it, and the search
// stops once the rest of the title no longer does: compiling and fruitless scans of long titles
// are the costly part of a probe run.
std::string remove_matches(std::string_view title, std::string_view anchor, const char* pattern) {
  if (title.find(anchor) == std::string_view::npos) return std::string(title);
  const std::regex expression(pattern, std::regex::ECMAScript);
  std::string result;
  auto rest = title.begin();
  auto flags = std::regex_constants::match_default;
  std::match_results<std::string_view::const_iterator> match;
  while (std::string_view(rest, title.end()).find(anchor) != std::string_view::npos &&
         std::regex_search(rest, title.end(), match, expression, flags)) {
    result.append(rest, match[0].first);
    rest = match[0].second;
    flags |= std::regex_constants::match_prev_avail;
  }
  result.append(rest, title.end());
  return result;
}

Curation same_for_both(std::string text) {
  Curation curation{std::move(text), {}};
  curation.Doc = curation.Curated_title;
  return curation;
}

}  // namespace

Curation curate_title(std::string_view title, const App_entry* entry) {
  if (entry == nullptr) return same_for_both(std::string(title));
  switch (entry->Title_rule) {
    case Title_rule::Keep_after_dash:
      return same_for_both(remove_matches(title, " -", R"(.* -[\s]*)"));
    case Title_rule::Drop_last_dash:
      return same_for_both(remove_matches(title, "-", R"([\s]*-[^-]*$)"));
    case Title_rule::Browser_title:
      if (!entry->Private_marker.empty() && title.find(entry->Private_marker) != std::string_view::npos) {
        return {"[Private]", ""};
      }
      return same_for_both(remove_matches(title, " and ", " and .* more .*"));
    case Title_rule::Keep_title:
      break;
  }
  return same_for_both(std::string(title));
}

}  // namespace focus_probe
