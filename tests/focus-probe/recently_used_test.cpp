#include "recently_used.h"

#include <gtest/gtest.h>

namespace focus_probe {
namespace {

constexpr std::string_view xbel = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <!-- <bookmark href="file:///commented/out/notes.txt" modified="2099-01-01T00:00:00Z"> -->
  <bookmark href="file:///home/ana/My%20Docs/Report.docx" added="2024-05-01T10:00:00Z" modified="2024-05-01T10:00:00Z" visited="2024-05-01T10:00:00Z">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="application/msword"/></metadata></info>
  </bookmark>
  <bookmark href="file:///home/ana/old/Report.docx" modified="2023-01-01T10:00:00Z"/>
  <bookmark href="https://example.org/notes.txt" modified="2024-01-01T00:00:00Z"/>
  <bookmark href="file://otherhost/share/notes.txt" modified="2024-01-01T00:00:00Z"/>
  <bookmark modified='2024-02-02T00:00:00Z' href='file:///tmp/R%C3%A9sum%C3%A9%20&amp;%20CV.odt'></bookmark>
  <bookmark title="a > b" href="file://localhost/srv/data/plan%2Ftxt?x=1"/>
  <bookmarks href="file:///not/a/bookmark/Report.docx"/>
  <bookmark href="file:///home/ana/"/>
  <bookmark href="file:///srv/two%20words.txt" modified="2024-03-03T00:00:00Z"/>
  <bookmark href="file:///srv/newer/two%20words.txt" modified="2024-03-04T00:00:00Z"/>
</xbel>
)";

TEST(FindRecentlyUsed, GivesTheLocalPathOfTheLatestFileWithThatName) {
  const struct {
    std::string_view doc;
    std::optional<std::string> path;
  } cases[] = {
      {"Report.docx", "/home/ana/My Docs/Report.docx"},
      {"R\xC3\xA9sum\xC3\xA9 & CV.odt", "/tmp/R\xC3\xA9sum\xC3\xA9 & CV.odt"},
      {"two words.txt", "/srv/newer/two words.txt"},
      {"two%20words.txt", std::nullopt},
      {"plan/txt", std::nullopt},
      {"plan%2Ftxt", std::nullopt},
      {"notes.txt", std::nullopt},
      {"report.docx", std::nullopt},
      {"Report", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_recently_used(xbel, c.doc), c.path) << c.doc;
  }
}

TEST(FindRecentlyUsed, SurvivesBrokenFiles) {
  for (const std::string_view broken :
       {"", "<", "<bookmark", "<bookmark href=\"file:///a/b.txt", "<bookmark href=file:///a/b.txt>",
        "<!-- <bookmark href=\"file:///a/b.txt\">", "<bookmark href=\"file:///a/b.txt%\"/>",
        "<bookmark href=\"file:///a/b.txt&#xFFFFFFFFFF;\"/>", "<bookmark href=\"&#;&#x;&bogus;\"/>"}) {
    EXPECT_EQ(find_recently_used(broken, "b.txt"), std::nullopt) << broken;
  }
  EXPECT_EQ(find_recently_used("<bookmark href=\"file:///a/%41%zz.txt\"/>", "A%zz.txt"), "/a/A%zz.txt");
  EXPECT_EQ(find_recently_used("<!-- 1 --> <!-- 2 <bookmark href=\"file:///a/b.txt\"/> -->"
                               "<![CDATA[ <bookmark href=\"file:///c/b.txt\"/> ]]>",
                               "b.txt"),
            std::nullopt);
  EXPECT_EQ(find_recently_used("<bookmark href=\"file:///a/&#65;&#x42;.txt\">", "AB.txt"), "/a/AB.txt");
}

}  // namespace
}  // namespace focus_probe
