#include "window_record.h"

#include <gtest/gtest.h>

namespace focus_probe {
namespace {

TEST(FormatRecord, WritesTheFixedLayout) {
  Window_info window;
  window.Owner.Name = "Unknown";
  EXPECT_EQ(format_record(window),
            R"({"Title": "", "Curated_title": "", "Doc": "", "URL": "", "Owner": {"Pid": 0, "Name": "Unknown", "Path": ""}, "App_cat_nb": 0})"
            "\n");

  window = {"Report.docx - Word", "Report.docx", "Report.docx", "C:/Users/me/Report.docx",
            {18446744073709551615u, "Microsoft Word", "/Device/HarddiskVolume2/Office/WINWORD.EXE"}, 8};
  EXPECT_EQ(format_record(window),
            R"({"Title": "Report.docx - Word", "Curated_title": "Report.docx", "Doc": "Report.docx", )"
            R"("URL": "C:/Users/me/Report.docx", "Owner": {"Pid": 18446744073709551615, "Name": "Microsoft Word", )"
            R"("Path": "/Device/HarddiskVolume2/Office/WINWORD.EXE"}, "App_cat_nb": 8})"
            "\n");
}

TEST(FormatRecord, EscapesOnlyControlCharacters) {
  Window_info window;
  window.Title = std::string("a\tb\nc\x1f" "d\0e", 9);
  window.Owner.Name = "caf\xC3\xA9 / \x7F <>&'";
  window.Owner.Path = "bad\xFF";
  const std::string record = format_record(window);
  EXPECT_NE(record.find(R"("Title": "a\u0009b\u000ac\u001fd\u0000e")"), std::string::npos) << record;
  EXPECT_NE(record.find("\"Name\": \"caf\xC3\xA9 / \x7F <>&'\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"Path\": \"bad\xEF\xBF\xBD\""), std::string::npos) << record;
  EXPECT_EQ(record.find('\n'), record.size() - 1);
}

}  // namespace
}  // namespace focus_probe
