/*
 * Checks the steps that serve the web application's files. decode_target_path percent-decodes a
 * request target exactly once, drops the query, and refuses targets that do not start with "/" or
 * do not decode to valid UTF-8. resolve_static_path maps a decoded path to a regular file under a
 * Www_fixture folder, serving index.html for folders. It refuses "..", backslashes, NUL, drive and
 * stream syntax, reserved device names and links that lead outside. The file also checks
 * content_type_for's extension mapping and http_date's fixed form in both directions.
 */
#include "trellivo/frontend/static_files.h"

#include <gtest/gtest.h>

#include "tests/frontend/www_fixture.h"

namespace trellivo {
namespace {

namespace fs = std::filesystem;

// "%252e" becomes "%2e" and stays that way, which proves a single decoding pass. Because "%77s"
// decodes to "/ws", any check on "/ws" has to look at the decoded text.
TEST(DecodeTargetPath, DecodesOnceAndDropsTheQuery) {
  EXPECT_EQ(decode_target_path("/app.html?preopen=new_task"), "/app.html");
  EXPECT_EQ(decode_target_path("/a%20b"), "/a b");
  EXPECT_EQ(decode_target_path("/%252e%252e/x"), "/%2e%2e/x");
  EXPECT_EQ(decode_target_path("/%77s"), "/ws");
  EXPECT_EQ(decode_target_path("/caf%C3%A9/%F0%9F%98%80"), "/caf\xc3\xa9/\xf0\x9f\x98\x80");
  EXPECT_EQ(decode_target_path("/%ef%bf%bd%f4%8f%bf%bf"), "/\xef\xbf\xbd\xf4\x8f\xbf\xbf");
  // Every accepted target begins with "/". Absolute URLs, "*", empty and relative targets are
  // refused, and so are incomplete or non-hex escapes. Invalid UTF-8 fails whether it arrives
  // escaped or as raw bytes, as "/a\xff" shows.
  for (std::string_view bad : {"/%", "/%2", "/%zz", "app.html", "", "*", "http://127.0.0.1:18357/app.html",
                               // not UTF-8: stray, cut short, overlong, surrogate, beyond U+10FFFF
                               "/%ff", "/%80", "/%c3", "/%e2%82", "/%c0%80", "/%e0%9f%bf", "/%f0%8f%bf%bf",
                               "/%ed%a0%80", "/%ed%bf%bf", "/%f4%90%80%80", "/%f5%80%80%80", "/a\xff"}) {
    EXPECT_FALSE(decode_target_path(bad)) << bad;
  }
}

TEST(ResolveStaticPath, ServesOnlyRegularFilesBelowTheFolder) {
  testing::Www_fixture www;
  // Expected results are built on the canonical folder, because the resolver returns canonical
  // paths.
  const auto real_www = fs::canonical(www.www());
  struct Case {
    std::string_view decoded;
    std::optional<fs::path> file;  // nullopt: refused
  };
  // Doubled slashes and "." segments collapse. "/", "/css" and "/css/" serve that folder's
  // index.html, while "/empty/" has none and is refused. "/css/../app.html" is refused even though
  // it would stay inside the folder, so any ".." segment refuses the request. "%2e%2e" reaches the
  // resolver as a literal name that does not exist.
  const Case cases[] = {
      {"/app.html", real_www / "app.html"},
      {"//app.html", real_www / "app.html"},
      {"/./css/app.css", real_www / "css" / "app.css"},
      {"/", real_www / "index.html"},
      {"/css", real_www / "css" / "index.html"},
      {"/css/", real_www / "css" / "index.html"},
      {"/empty/", std::nullopt},
      {"/missing.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/css/../../secret.txt", std::nullopt},
      {"/css/../app.html", std::nullopt},
      {"/..\\secret.txt", std::nullopt},
      {"/css\\..\\..\\secret.txt", std::nullopt},
      {std::string_view("/app.html\0.png", 14), std::nullopt},
      {"/C:/Windows/win.ini", std::nullopt},
      {"/app.html::$DATA", std::nullopt},
      {"/.../secret.txt", std::nullopt},
      {"/.. /secret.txt", std::nullopt},
      {"/app.html.", std::nullopt},
      {"/con", std::nullopt},
      {"/NUL.txt", std::nullopt},
      {"/com1", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},  // a literal name after the one decoding: no such file
  };
  for (const auto& c : cases) {
    const auto got = resolve_static_path(www.www(), c.decoded);
    if (c.file) {
      ASSERT_TRUE(got) << c.decoded;
      EXPECT_EQ(*got, *c.file) << c.decoded;
    } else {
      EXPECT_FALSE(got) << c.decoded;
    }
  }
}

TEST(ResolveStaticPath, SymbolicLinksMayNotLeaveTheFolder) {
  testing::Www_fixture www;
  std::error_code ec;
  fs::create_symlink(www.root() / "secret.txt", www.www() / "leak.txt", ec);
  // The test skips when the system cannot create links, so the link checks below only run where
  // links work.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(www.root(), www.www() / "up", ec);
  fs::create_symlink(www.www() / "app.html", www.www() / "alias.html", ec);
  // A file link or a folder link that points outside is refused. A link inside the folder resolves
  // to the canonical path of its target.
  EXPECT_FALSE(resolve_static_path(www.www(), "/leak.txt"));
  EXPECT_FALSE(resolve_static_path(www.www(), "/up/secret.txt"));
  EXPECT_EQ(resolve_static_path(www.www(), "/alias.html"), fs::canonical(www.www() / "app.html"));
}

TEST(ResolveStaticPath, AFolderReachedThroughALinkStillServesInsideTheFolder) {
  testing::Www_fixture www;
  std::error_code ec;
  fs::create_directory_symlink(www.www(), www.root() / "www-link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // The folder argument may itself be a link. Files under it are still served, and ".." is still
  // refused.
  EXPECT_TRUE(resolve_static_path(www.root() / "www-link", "/app.html"));
  EXPECT_FALSE(resolve_static_path(www.root() / "www-link", "/../secret.txt"));
}

TEST(ContentType, TheWebApplicationsFileTypes) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.HTM", "text/html; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"}, {"a.svg", "image/svg+xml"}, {"a.png", "image/png"},
      {"a.ico", "image/x-icon"}, {"a.woff2", "font/woff2"}, {"a.wasm", "application/wasm"},
      {"a", "application/octet-stream"}, {"a.exe", "application/octet-stream"},
  };
  // Extensions are matched without regard to case, as "a.HTM" shows. Text types carry charset
  // utf-8, and names with no extension or an unknown one get application/octet-stream.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(HttpDate, FormatsAndParsesTheFixedForm) {
  using namespace std::chrono;
  const sys_seconds when = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  EXPECT_EQ(http_date(when), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), when);
  // Formatting and then parsing returns the same moment.
  EXPECT_EQ(parse_http_date(http_date(sys_days{2038y / January / 19} + 3h)), sys_days{2038y / January / 19} + 3h);
  // Parsing refuses empty text, the older dashed form with a full weekday, impossible days such as
  // 31 Feb, unknown months, hours past 23 and any zone other than GMT.
  for (std::string_view bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                               "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                               "Sun, 06 Nov 1994 08:49:37 UTC"}) {
    EXPECT_FALSE(parse_http_date(bad)) << bad;
  }
}

}  // namespace
}  // namespace trellivo
