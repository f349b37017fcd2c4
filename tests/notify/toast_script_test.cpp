/*
 * Checks the PowerShell script that Toast_template::fill writes by reading it back as PowerShell
 * and an XML parser would. read_script requires the fixed statements around the two single-quoted
 * strings to match byte for byte. The toast XML inside is parsed with the toast_script_reader.h
 * helpers. The tests cover element order, leaving out empty values, the app id fallback, hostile
 * and random values, CDATA splitting, and refusal of text that XML cannot hold.
 */
#include "trellivo/notify/toast_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "toast_script_reader.h"

namespace trellivo {
namespace {

// Everything before the app id string. It must match the filled script exactly.
const std::string script_head =
    "$ErrorActionPreference = 'Stop'\n"
    "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    "| Out-Null\n"
    "[Windows.UI.Notifications.ToastNotification, Windows.UI.Notifications, ContentType = WindowsRuntime] | Out-Null\n"
    "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null\n"
    "\n"
    "$APP_ID = ";
// Everything after the template string. A value that closed its string early would leave extra
// text here and fail the comparison.
const std::string script_tail =
    "\n\n"
    "$xml = New-Object Windows.Data.Xml.Dom.XmlDocument\n"
    "$xml.LoadXml($template)\n"
    "$toast = New-Object Windows.UI.Notifications.ToastNotification $xml\n"
    "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($APP_ID).Show($toast)\n";

struct Read_script {
  std::string app_id;
  test::Toast_document toast;
};

// Splits the script as PowerShell would: the fixed statements must come back byte for byte around
// the two strings, so a value that closed a string early shows up as a mismatch.
Read_script read_script(const std::string& script) {
  Read_script read;
  EXPECT_TRUE(script.starts_with(script_head)) << script;
  // at starts on the app id's opening quote, and each parse moves it past the closing quote.
  std::size_t at = script_head.size();
  auto app_id = test::powershell_single_quoted(script, at);
  EXPECT_TRUE(app_id.has_value()) << script;
  // value_or lets the remaining checks still run and report after a failed expectation.
  read.app_id = app_id.value_or("");
  const std::string between = "\n\n$template = ";
  EXPECT_EQ(script.substr(at, between.size()), between) << script;
  at += between.size();
  auto xml = test::powershell_single_quoted(script, at);
  EXPECT_TRUE(xml.has_value()) << script;
  EXPECT_EQ(script.substr(at), script_tail) << script;
  auto toast = test::read_toast(xml.value_or(""));
  EXPECT_TRUE(toast.has_value()) << *xml;
  if (toast) read.toast = *toast;
  return read;
}

// A failed fill reports its error text, and the empty script then fails read_script's checks as
// well.
Read_script fill(const Data_for_toast& data) {
  auto script = Toast_template{}.fill(data);
  EXPECT_TRUE(script.has_value()) << script.error().text;
  return read_script(script.value_or(""));
}

const Toast_action update{"protocol", "Update", "https://www.trellivo.invalid/download"};

TEST(Toast_script, HoldsEveryElementInOrder) {
  Data_for_toast data;
  data.AppID = powershell_app_id;
  data.Title = "Trellivo";
  data.Message = "Connected. Please update the client.";
  // A path with backslashes must reach the image src attribute unchanged.
  data.Icon = "C:\\Users\\Ann\\AppData\\Roaming\\Quorrel\\Trellivo/TRV.png";
  // The & characters in the query must come back as single & characters after XML unescaping.
  data.Actions = {update, {"protocol", "Notes", "https://www.trellivo.invalid/notes?a=1&b=2"}};
  const auto read = fill(data);
  EXPECT_EQ(read.app_id, "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(read.toast.image_src, data.Icon);
  EXPECT_EQ(read.toast.texts, (std::vector<std::string>{data.Title, data.Message}));
  ASSERT_EQ(read.toast.actions.size(), 2u);
  EXPECT_EQ(read.toast.actions[0].Type, "protocol");
  EXPECT_EQ(read.toast.actions[0].Label, "Update");
  EXPECT_EQ(read.toast.actions[0].Arguments, update.Arguments);
  EXPECT_EQ(read.toast.actions[1].Arguments, "https://www.trellivo.invalid/notes?a=1&b=2");
}

TEST(Toast_script, EmptyValuesLeaveTheirElementsOut) {
  struct Case {
    const char* name;
    std::string title, message, icon;
    std::vector<Toast_action> actions;
    std::vector<std::string> texts;
  };
  // Each case lists the text elements it expects. An empty title or message drops its text
  // element, an empty icon drops the image, and no actions drops the actions element.
  const std::vector<Case> cases = {
      {"no message", "Trellivo", "", "/i.png", {update}, {"Trellivo"}},
      {"no title", "", "Connected", "/i.png", {update}, {"Connected"}},
      {"no icon", "Trellivo", "Connected", "", {update}, {"Trellivo", "Connected"}},
      {"no actions", "Trellivo", "Connected", "/i.png", {}, {"Trellivo", "Connected"}},
      {"nothing", "", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Data_for_toast data;
    data.Title = c.title;
    data.Message = c.message;
    data.Icon = c.icon;
    data.Actions = c.actions;
    const auto read = fill(data);
    EXPECT_EQ(read.toast.texts, c.texts);
    EXPECT_EQ(read.toast.image_src.has_value(), !c.icon.empty());
    EXPECT_EQ(read.toast.has_actions_element, !c.actions.empty());
    EXPECT_EQ(read.toast.actions.size(), c.actions.size());
  }
}

TEST(Toast_script, EmptyAppIdFallsBackToWindowsApp) {
  // A default Data_for_toast has an empty AppID, so the fallback name is used.
  EXPECT_EQ(fill(Data_for_toast{}).app_id, "Windows App");
}

// Every value comes back exactly as given, wherever it sits: a CDATA end, quotes of both kinds
// (and the typographic ones PowerShell also takes for quotes), "$" and "`" that would expand in a
// double-quoted string, XML markup, and a here-string terminator at the start of a line.
TEST(Toast_script, EveryValueStaysData) {
  const std::vector<std::string> values = {
      "a]]>b",
      "]]>",
      "]]]]>>",
      "say \"hi\"",
      "cost $5 $(Remove-Item C:\\) ${env:PATH}",
      "back`tick `n",
      "it's",
      "'",
      "''",
      "don\xE2\x80\x99t \xE2\x80\x98x\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B",
      "<b>&amp;</b> & < >",
      "line one\n'@\n\"@\nline three",
      "tab\there\nand a new line",
      "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    Data_for_toast data;
    data.AppID = value;
    data.Title = value;
    data.Message = value;
    data.Icon = value;
    // The same value in all three action fields exercises the attribute escaping of each field.
    data.Actions = {{value, value, value}};
    const auto read = fill(data);
    EXPECT_EQ(read.app_id, value);
    EXPECT_EQ(read.toast.image_src, value);
    EXPECT_EQ(read.toast.texts, (std::vector<std::string>{value, value}));
    ASSERT_EQ(read.toast.actions.size(), 1u);
    EXPECT_EQ(read.toast.actions[0].Type, value);
    EXPECT_EQ(read.toast.actions[0].Label, value);
    EXPECT_EQ(read.toast.actions[0].Arguments, value);
  }
}

// Values built at random from the pieces that end strings, sections and attributes.
TEST(Toast_script, RandomValuesFromClosingPiecesStayData) {
  const std::vector<std::string> pieces = {"]", "]]>", ">", "<", "&", "'", "\"", "`", "$", "@", "\n", "\t", " ",
                                           "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B",
                                           "<![CDATA[", "</text>", "/>", "a", "\xC3\xA9"};
  // A fixed seed makes the 500 values the same on every run, so a failure can be reproduced.
  std::mt19937 random(20261216);
  for (int round = 0; round < 500; ++round) {
    std::string value;
    // Each value has 0 to 11 pieces. Length 0 gives the empty value that triggers the fallbacks
    // checked below.
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) value += pieces[random() % pieces.size()];
    SCOPED_TRACE(value);
    Data_for_toast data;
    data.AppID = value;
    data.Title = value;
    // The "x" prefix keeps the message non-empty. An empty value then gives the single text "x".
    data.Message = "x" + value;
    data.Icon = value;
    data.Actions = {{value, value, value}};
    const auto read = fill(data);
    EXPECT_EQ(read.app_id, value.empty() ? "Windows App" : value);
    EXPECT_EQ(read.toast.image_src, value.empty() ? std::nullopt : std::optional<std::string>(value));
    const std::vector<std::string> texts =
        value.empty() ? std::vector<std::string>{"x"} : std::vector<std::string>{value, "x" + value};
    EXPECT_EQ(read.toast.texts, texts);
    ASSERT_EQ(read.toast.actions.size(), 1u);
    EXPECT_EQ(read.toast.actions[0].Label, value);
    EXPECT_EQ(read.toast.actions[0].Arguments, value);
    // Stops at the first failing value so the log shows one case instead of hundreds.
    if (HasFailure()) break;
  }
}

TEST(Toast_script, CdataEndIsSplitAcrossSections) {
  // The section closes after "]]" and a new one opens before ">", so no section holds "]]>". A
  // reader that joins the sections gets "a]]>b" back.
  EXPECT_EQ(cdata_section("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
  // An empty value still gives one empty section.
  EXPECT_EQ(cdata_section(""), "<![CDATA[]]>");
}

// Characters an XML document cannot hold would make the toast fail inside PowerShell; they are
// refused before anything is written.
TEST(Toast_script, ValuesXmlCannotCarryAreRefused) {
  // The length argument keeps the embedded NUL, which the string constructor would otherwise stop
  // at.
  const std::vector<std::string> values = {
      std::string("nul\0here", 8), "bell\a", "esc\x1b[0m", "\xEF\xBF\xBE", "bad \xC3", "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    Data_for_toast data;
    data.Message = value;
    EXPECT_FALSE(Toast_template{}.fill(data).has_value());
    // Message is cleared so that only the action's Arguments holds the refused value in the second
    // check.
    data.Message.clear();
    data.Actions = {{"protocol", "Update", value}};
    EXPECT_FALSE(Toast_template{}.fill(data).has_value());
  }
}

}  // namespace
}  // namespace trellivo
