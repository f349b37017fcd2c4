#include "probe.h"

#include <gtest/gtest.h>

#include "desktop_fake.h"

namespace focus_probe {
namespace {

class ProbeTest : public testing::Test {
protected:
  const App_catalogue catalogue{windows_app_rows()};
  Fake_desktop desktop;

  std::string record() { return format_record(probe_window(desktop, catalogue)); }
};

TEST_F(ProbeTest, NoForegroundWindow) {
  EXPECT_EQ(record(),
            R"({"Title": "", "Curated_title": "", "Doc": "", "URL": "", "Owner": {"Pid": 0, "Name": "Unknown", "Path": ""}, "App_cat_nb": 0})"
            "\n");
  EXPECT_TRUE(desktop.looked_up_docs.empty());
}

TEST_F(ProbeTest, QuotesBecomeSpacesAndBackslashesSlashes) {
  desktop.window = {R"(Say "hi" to C:\Temp)", 7, R"(\Device\HarddiskVolume2\Tools\tool.exe)", ""};
  desktop.executables[7] = "tool.exe";
  EXPECT_EQ(record(),
            R"({"Title": "Say  hi  to C:/Temp", "Curated_title": "Say  hi  to C:/Temp", )"
            R"("Doc": "Say  hi  to C:/Temp", "URL": "", "Owner": {"Pid": 7, "Name": "tool.exe", )"
            R"("Path": "/Device/HarddiskVolume2/Tools/tool.exe"}, "App_cat_nb": 0})"
            "\n");
}

// Linux names and paths may hold any byte but NUL and "/": they get the title's treatment.
TEST_F(ProbeTest, NamesAndPathsAreWrittenAsSafelyAsTitles) {
  const App_catalogue linux_catalogue{linux_app_rows()};
  desktop.window = {"notes.txt - Visual Studio Code", 12, "/opt/we\"ird\\na\nme/code", ""};
  desktop.executables[12] = "we\"ird\\na\nme\xFF";
  desktop.recent_docs["notes.txt - Visual Studio Code"] = "/home/ana/say \"hi\"\\/notes\x01.txt";
  EXPECT_EQ(format_record(probe_window(desktop, linux_catalogue)),
            R"({"Title": "notes.txt - Visual Studio Code", "Curated_title": "notes.txt - Visual Studio Code", )"
            R"("Doc": "notes.txt - Visual Studio Code", "URL": "/home/ana/say  hi //notes\u0001.txt", )"
            R"("Owner": {"Pid": 12, "Name": "we ird/na\u000ame)" "\xEF\xBF\xBD" R"(", "Path": "/opt/we ird/na\u000ame/code"}, )"
            R"("App_cat_nb": 0})"
            "\n");
}

// A Wayland window's app id names the application only where its executable's name does not.
TEST_F(ProbeTest, AppIdNamesTheApplicationTheExecutableLeavesUnknown) {
  const App_catalogue catalogue({linux_app_rows()}, linux_app_id_rows());
  struct Case {
    const char* executable;
    const char* app_id;
    const char* name;
    std::int64_t category;
  };
  const Case cases[] = {
      {"bwrap-launcher", "com.spotify.Client", "Spotify", 13},
      {"code", "com.spotify.Client", "Visual Studio Code", 5},  // the executable's own row wins
      {"bwrap-launcher", "com.example.Unknown", "bwrap-launcher", 0},
      {"bwrap-launcher", "", "bwrap-launcher", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    desktop.window = {"Song", 31, "/app/bin/player", c.app_id};
    desktop.executables[31] = c.executable;
    const Window_info window = probe_window(desktop, catalogue);
    EXPECT_EQ(window.Owner.Name, c.name);
    EXPECT_EQ(window.App_cat_nb, c.category);
  }
}

TEST_F(ProbeTest, CatalogueEntryNamesTheApplicationAndFindsItsDocument) {
  desktop.window = {"Report.docx - Word", 4242, R"(\Device\HarddiskVolume3\Office\WINWORD.EXE)", ""};
  desktop.executables[4242] = "WINWORD.EXE";
  desktop.recent_docs["Report.docx"] = R"(C:\Users\me\Documents\Report.docx)";
  EXPECT_EQ(record(),
            R"({"Title": "Report.docx - Word", "Curated_title": "Report.docx", "Doc": "Report.docx", )"
            R"("URL": "C:/Users/me/Documents/Report.docx", "Owner": {"Pid": 4242, "Name": "Microsoft Word", )"
            R"("Path": "/Device/HarddiskVolume3/Office/WINWORD.EXE"}, "App_cat_nb": 8})"
            "\n");
}

TEST_F(ProbeTest, TitleOfTheLongestLengthIsPrintedWhole) {
  desktop.window = {std::string(1023, 'x'), 3, "", ""};
  desktop.executables[3] = "a.exe";
  const std::string x(1023, 'x');
  EXPECT_EQ(record(), R"({"Title": ")" + x + R"(", "Curated_title": ")" + x + R"(", "Doc": ")" + x +
                          R"(", "URL": "", "Owner": {"Pid": 3, "Name": "a.exe", "Path": ""}, "App_cat_nb": 0})"
                          "\n");
}

TEST_F(ProbeTest, ProcessThatCannotBeOpenedIsUnknownButItsTitleIsCurated) {
  desktop.window = {"Secret - Admin tool", 900, "", ""};
  const Window_info window = probe_window(desktop, catalogue);
  EXPECT_EQ(window.Owner.Pid, 900u);
  EXPECT_EQ(window.Owner.Name, "Unknown");
  EXPECT_EQ(window.App_cat_nb, 0);
  EXPECT_EQ(window.Curated_title, "Secret - Admin tool");
  EXPECT_EQ(desktop.looked_up_docs, std::vector<std::string>{"Secret - Admin tool"});
}

TEST_F(ProbeTest, UnreadableModulePathGivesAnEmptyName) {
  desktop.window = {"Report.docx - Word", 5, "", ""};
  desktop.executables[5] = "";
  const Window_info window = probe_window(desktop, catalogue);
  EXPECT_EQ(window.Owner.Name, "");
  EXPECT_EQ(window.App_cat_nb, 0);
  EXPECT_EQ(window.Doc, "Report.docx - Word");
}

TEST_F(ProbeTest, DocumentNamesThatCouldLeaveTheRecentFolderAreNeverLookedUp) {
  desktop.executables[1] = "WINWORD.EXE";
  desktop.recent_docs["Report.docx"] = "C:/found";
  for (const std::string name : {"../Report.docx", "x/Report.docx", "C:Report.docx", "Rep*.docx", "Rep?rt.docx",
                                 "12:30 notes", "a\\b", "R>port.docx", "Rep<.docx", "<", ">"}) {
    desktop.window = {name + " - Word", 1, "", ""};
    EXPECT_EQ(probe_window(desktop, catalogue).URL, "") << name;
  }
  EXPECT_TRUE(desktop.looked_up_docs.empty());
  // A title's quotes are gone before curation; a name that still held one is not plain either.
  EXPECT_FALSE(is_plain_document_name("Say \"hi\".docx"));
  EXPECT_TRUE(is_plain_document_name("Report (final) [v2] & more.docx"));
}

TEST_F(ProbeTest, PrivateBrowserWindowLooksUpAnEmptyName) {
  desktop.window = {"Bank [InPrivate] - Microsoft Edge", 2, "", ""};
  desktop.executables[2] = "msedge.exe";
  const Window_info window = probe_window(desktop, catalogue);
  EXPECT_EQ(window.Title, "Bank [InPrivate] - Microsoft Edge");
  EXPECT_EQ(window.Curated_title, "[Private]");
  EXPECT_EQ(window.Doc, "");
  EXPECT_EQ(window.URL, "");
  EXPECT_EQ(window.App_cat_nb, 1);
}

TEST(RunProbe, ReportsTheRecordOnStandardOutput) {
  auto desktop = std::make_unique<Fake_desktop>();
  desktop->window = {"Inbox", 0, "", ""};
  const Probe_output output = run_probe(std::unique_ptr<Desktop>(std::move(desktop)), App_catalogue{windows_app_rows()});
  EXPECT_EQ(output.out.substr(0, 18), R"({"Title": "Inbox",)");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunProbe, WithoutRecentDocumentsPrintsOnlyTheErrorLine) {
  const Probe_output output =
      run_probe(std::unexpected(Desktop_failure{Desktop_failure::Kind::recent_documents_unavailable, "0x80004005"}),
                App_catalogue{windows_app_rows()});
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "Unable to access recent documents.\n");
  EXPECT_EQ(output.exit_code, 0);
}

TEST(RunProbe, WithoutADisplayFails) {
  const Probe_output output =
      run_probe(std::unexpected(Desktop_failure{Desktop_failure::Kind::no_display, "DISPLAY is not set"}),
                App_catalogue{windows_app_rows()});
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "Unable to open the desktop: DISPLAY is not set\n");
  EXPECT_EQ(output.exit_code, 1);
}

}  // namespace
}  // namespace focus_probe
