#include "trellivo/menu/browser.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

struct Launch {
  std::string program;
  std::vector<std::string> args;
};

TEST(Browser_test, PicksTheLauncherByTheOperatingSystemVariable) {
  const std::string url = "https://app.trellivo.com/app.html";
  struct Case {
    std::string os;
    std::string program;
    std::vector<std::string> args;
  };
  const Case windows_launcher{"", "rundll32", {"url.dll,FileProtocolHandler", url}};
  const Case linux_launcher{"", "xdg-open", {url}};
  // Unset, the variable names the system the program was built for.
  Case unset = std::string_view(BUILT_FOR_OS) == "windows" ? windows_launcher : linux_launcher;
  const Case cases[] = {
      {"linux", "xdg-open", {url}},
      {"darwin", "open", {url}},
      {"windows", "rundll32", {"url.dll,FileProtocolHandler", url}},
      {"anything", "rundll32", {"url.dll,FileProtocolHandler", url}},
      unset,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("TRV_os=" + c.os);
    std::vector<Launch> runs;
    std::string asked;
    const Browser_platform platform{
        .get_env = [&](std::string_view name) {
          asked = name;
          return c.os;
        },
        .run_program = [&](const std::string& program, const std::vector<std::string>& args)
            -> std::expected<void, Error> {
          runs.push_back({program, args});
          return {};
        },
    };
    ASSERT_TRUE(openBrowser(url, platform).has_value());
    EXPECT_EQ(asked, "TRV_os");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, c.program);
    EXPECT_EQ(runs[0].args, c.args);
  }
}

TEST(Browser_test, ReturnsTheLaunchersError) {
  const Browser_platform platform{
      .get_env = [](std::string_view) { return std::string("linux"); },
      .run_program = [](const std::string&, const std::vector<std::string>&) -> std::expected<void, Error> {
        return std::unexpected(Error("exit status 3"));
      },
  };
  const auto opened = openBrowser("https://x", platform);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "exit status 3");
}

}  // namespace
}  // namespace trellivo
