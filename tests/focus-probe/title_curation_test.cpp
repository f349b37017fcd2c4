#include "title_curation.h"

#include <gtest/gtest.h>

#include <string>

namespace focus_probe {
namespace {

constexpr App_entry keep_after{"MongoDB Compass", Title_rule::Keep_after_dash, 7, ""};
constexpr App_entry drop_last{"Microsoft Word", Title_rule::Drop_last_dash, 8, ""};
constexpr App_entry keep{"Explorer", Title_rule::Keep_title, 10, ""};
constexpr App_entry browser{"Microsoft Edge", Title_rule::Browser_title, 1, "[InPrivate]"};

struct Case {
  const App_entry* entry;
  std::string title;
  std::string curated;  // Doc is the same
};

TEST(CurateTitle, AppliesTheEntrysRule) {
  const Case cases[] = {
      {&drop_last, "Report.docx - Word", "Report.docx"},
      {&drop_last, "index.html - site - Visual Studio Code", "index.html - site"},
      {&drop_last, "my-notes.docx - Word", "my-notes.docx"},
      {&drop_last, "Inbox", "Inbox"},
      {&drop_last, "-only", ""},
      {&drop_last, "a-b-c", "a-b"},
      {&drop_last, "tabs\t\t- Word", "tabs"},
      {&drop_last, "trailing -", "trailing"},
      {&keep_after, "MongoDB Compass - shop.orders", "shop.orders"},
      {&keep_after, "a - b - c", "c"},
      {&keep_after, "ends with -", ""},
      {&keep_after, "a -   spaced", "spaced"},
      {&keep_after, "no-space-dash", "no-space-dash"},
      // "." stops at a line break, so each line loses its own prefix.
      {&keep_after, "a - b\nc - d", "b\nd"},
      {&browser, "Weather and 3 more pages - Work - Microsoft Edge", "Weather"},
      {&browser, "Weather - Work - Microsoft Edge", "Weather - Work - Microsoft Edge"},
      {&browser, "Salt and pepper - Microsoft Edge", "Salt and pepper - Microsoft Edge"},
      {&browser, "Salt and pepper and 2 more pages - Edge", "Salt"},
      {&browser, "News [inprivate] - Edge", "News [inprivate] - Edge"},
      {&browser, "Tom and Jerry and 5 more pages - [inprivate]", "Tom"},
      // White space and line terminators are ECMAScript's, over code points.
      {&drop_last, "Report.docx\u00A0- Word", "Report.docx"},
      {&drop_last, "Report\uFEFF\u2003\u3000- Word", "Report"},
      {&drop_last, "Report\u200B- Word", "Report\u200B"},  // U+200B is not white space
      {&keep_after, "a -\u3000\u2028b", "b"},
      {&keep_after, "a - b\u2028c - d", "b\u2028d"},
      {&keep_after, "a -\u0085b", "\u0085b"},  // nor is U+0085
      {&browser, "News and 2\u2029 more pages", "News and 2\u2029 more pages"},
      {&browser, "Tabs\u2028News and 2 more pages", "Tabs\u2028News"},
      {&keep, "Downloads", "Downloads"},
      {&keep, "a - b", "a - b"},
      {nullptr, "anything - goes and 1 more page", "anything - goes and 1 more page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Curation curation = curate_title(c.title, c.entry);
    EXPECT_EQ(curation.Curated_title, c.curated);
    EXPECT_EQ(curation.Doc, c.curated);
  }
}

TEST(CurateTitle, PrivateBrowserWindowHidesItsDocument) {
  for (const std::string title : {"[InPrivate] Bank", "Bank - [InPrivate] - Microsoft Edge",
                                  "Bank and 2 more pages [InPrivate]"}) {
    const Curation curation = curate_title(title, &browser);
    EXPECT_EQ(curation.Curated_title, "[Private]") << title;
    EXPECT_EQ(curation.Doc, "") << title;
  }
}

// The longest title a window can report, in the costliest form, for every rule.
TEST(CurateTitle, LongestTitlesAreCurated) {
  std::string name;
  for (int i = 0; i < 1000; ++i) name += "\xE2\x82\xAC";  // U+20AC: three bytes in UTF-8
  EXPECT_EQ(curate_title(name + " - Word", &drop_last).Curated_title, name);
  EXPECT_EQ(curate_title("x - " + name, &keep_after).Curated_title, name);
  EXPECT_EQ(curate_title(name + " and 2 more pages", &browser).Curated_title, name);
  EXPECT_EQ(curate_title(name + " and more", &browser).Curated_title, name + " and more");
}

}  // namespace
}  // namespace focus_probe
