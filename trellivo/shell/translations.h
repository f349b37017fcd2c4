#pragma once
// The menu's translation table: language code -> (English key -> text), and the language in use.
#include <array>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace trellivo {

inline constexpr std::array<std::string_view, 5> supported_languages{"en", "fr", "es", "de", "ja"};

class Translations {
 public:
  Translations();

  // A fresh table: one empty table per supported language.
  void reset();

  // Merges a "Translations.json" text: {"en": {"key": "text", ...}, ...}. Members naming an
  // unsupported language are skipped and reported through on_unknown_language.
  std::expected<void, Error> merge_json(std::string_view json_text,
                                        const std::function<void(std::string_view)>& on_unknown_language);

  // The text of the key in the current language; "" when the key or the language has none.
  std::string T(std::string_view key) const;

  void set_lang(std::string lang);
  std::string lang() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
  std::string lang_ = "en";
};

}  // namespace trellivo
