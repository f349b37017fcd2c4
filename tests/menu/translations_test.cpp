/*
 * Checks how Translations merges JSON text tables, how it reports languages it does not support,
 * how it rejects malformed files and how T looks up a key in the current language. It also checks
 * that the shipped file covers every fixed key and every known category name in each supported
 * language.
 */
#include "trellivo/shell/translations.h"

#include "categories/categories.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace trellivo {
namespace {

TEST(Translations_test, MergesLanguagesLastTextWinsAndSkipsUnsupportedOnes) {
  Translations t;
  std::vector<std::string> unknown;
  // "en" lists "Quit" twice, so the later text must win, and the names "pt" and "EN" are not
  // supported.
  ASSERT_TRUE(t.merge_json(R"({"en": {"Quit": "Quit", "Quit": "Exit"}, "fr": {"Quit": "Quitter"},
                              "pt": {"Quit": "Sair"}, "EN": {"Quit": "Upper"}})",
                           [&](std::string_view lang) { unknown.emplace_back(lang); })
                  .has_value());
  // Language names are matched case-sensitively: "EN" is reported even though "en" is supported.
  EXPECT_EQ(unknown, (std::vector<std::string>{"EN", "pt"}));
  EXPECT_EQ(t.T("Quit"), "Exit");
  // A key missing from the current language gives an empty text, never the key itself.
  EXPECT_EQ(t.T("Open web app"), "");  // no fall-back to the key
  t.set_lang("fr");
  EXPECT_EQ(t.T("Quit"), "Quitter");
  t.set_lang("pt");
  // Selecting an unsupported language makes every lookup empty.
  EXPECT_EQ(t.T("Quit"), "");
  // A second file adds to what is there.
  t.set_lang("fr");
  ASSERT_TRUE(t.merge_json(R"({"fr": {"TODO": "À faire"}})", {}).has_value());
  EXPECT_EQ(t.T("Quit"), "Quitter");
  EXPECT_EQ(t.T("TODO"), "À faire");
}

TEST(Translations_test, RejectsFilesThatAreNotObjectsOfTextTables) {
  // Cases in order: empty text, an array, a table that is an array, a non-string text and a
  // truncated object.
  for (const char* bad : {"", "[]", R"({"en": []})", R"({"en": {"Quit": 3}})", R"({"en": {)"}) {
    Translations t;
    EXPECT_FALSE(t.merge_json(bad, {}).has_value()) << bad;
  }
}

// The shipped file: every key the program looks up, in every supported language.
TEST(Translations_test, ShippedFileTranslatesEveryKeyInEverySupportedLanguage) {
  std::ifstream in(TRELLIVO_TRANSLATIONS_JSON);
  ASSERT_TRUE(in) << TRELLIVO_TRANSLATIONS_JSON;
  std::stringstream text;
  text << in.rdbuf();
  Translations t;
  std::vector<std::string> unknown;
  ASSERT_TRUE(t.merge_json(text.str(), [&](std::string_view lang) { unknown.emplace_back(lang); }).has_value());
  EXPECT_TRUE(unknown.empty());

  const char* keys[] = {
      "Offline", "Not connected to the server", "TODO", "Your next tasks", "New task",
      "Add a new task to your TODO list", "Working on", "Information about the project you are working on",
      "Open web app", "Open the web app", "Just finished working on",
      "Notify of the project you just finished working on", "Now working on",
      "Notify of the project you are working on", "App monitoring", "Show the applications being monitored",
      "Quit", "Quit the application", "Connecting", "Connected", "Error", "Version out of date",
      "Not connected! Please update your software.", "Connected. Please update the client."};
  std::vector<std::string_view> all_keys(std::begin(keys), std::end(keys));
  // Category names are looked up through the same table, so they must be present in it too.
  all_keys.insert(all_keys.end(), Known_prog_cat_list.begin(), Known_prog_cat_list.end());
  for (auto lang : supported_languages) {
    t.set_lang(std::string(lang));
    for (const auto key : all_keys) {
      const auto text = t.T(key);
      EXPECT_FALSE(text.empty()) << lang << ": " << key;
      // The English texts must equal their keys, because the keys are written in English.
      if (lang == "en") {
        EXPECT_EQ(text, key);
      }
    }
  }
}

}  // namespace
}  // namespace trellivo
