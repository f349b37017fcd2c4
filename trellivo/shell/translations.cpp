/*
 * Keeps one text table per language behind one mutex. reset seeds an empty table for each
 * supported code, and merge_json checks a whole JSON document before copying its strings into the
 * tables of known languages. T looks up a key in the table of the language set by set_lang. Every
 * public method takes the lock, so lookups may run while another thread merges or switches
 * language.
 */
#include "trellivo/shell/translations.h"

#include <nlohmann/json.hpp>

namespace trellivo {

Translations::Translations() { reset(); }

void Translations::reset() {
  std::lock_guard lock(mutex_);
  tables_.clear();
  // operator[] creates each supported code's empty table; only these codes ever receive text from
  // merge_json.
  for (auto code : supported_languages) tables_[std::string(code)];
}

std::expected<void, Error> Translations::merge_json(
    std::string_view json_text, const std::function<void(std::string_view)>& on_unknown_language) {
  // Parsing without exceptions gives a discarded value on malformed text instead of throwing.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(Error("invalid JSON in translations"));
  if (!doc.is_object()) return std::unexpected(Error("translations must be a JSON object of languages"));
  for (const auto& [language, entries] : doc.items()) {
    if (!entries.is_object()) return std::unexpected(Error("translations for \"" + language + "\" must be an object"));
    for (const auto& [key, text] : entries.items()) {
      if (!text.is_string()) return std::unexpected(Error("translation of \"" + key + "\" must be a string"));
    }
  }
  // The whole document is checked before the lock is taken, so a rejected document changes
  // nothing; later merges overwrite keys already present.
  std::lock_guard lock(mutex_);
  for (const auto& [language, entries] : doc.items()) {
    auto table = tables_.find(language);
    if (table == tables_.end()) {
      // Called with the lock held, so the callback must not call back into this object.
      if (on_unknown_language) on_unknown_language(language);
      continue;
    }
    for (const auto& [key, text] : entries.items()) table->second[key] = text.get<std::string>();
  }
  return {};
}

std::string Translations::T(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto table = tables_.find(lang_);
  // set_lang accepts any string: a code outside supported_languages, e.g. "it", makes every lookup
  // return "".
  if (table == tables_.end()) return "";
  const auto text = table->second.find(key);
  return text == table->second.end() ? "" : text->second;
}

void Translations::set_lang(std::string lang) {
  std::lock_guard lock(mutex_);
  lang_ = std::move(lang);
}

std::string Translations::lang() const {
  std::lock_guard lock(mutex_);
  return lang_;
}

}  // namespace trellivo
