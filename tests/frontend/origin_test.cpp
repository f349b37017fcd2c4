#include "trellivo/frontend/origin.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

// The loopback origins and hosts in both tables carry this number; with any other port, such as
// 8080 or 80, they are refused.
constexpr std::uint16_t port = 18357;

TEST(CheckOrigin, AcceptsOnlyTheWebApplicationsOwnOrigins) {
  struct Case {
    std::optional<std::string_view> origin;
    std::string_view web_app_address;
    bool accepted;
  };
  // A missing Origin header (nullopt) is accepted while a present but empty one is refused, so the
  // two must stay distinct cases.
  const Case cases[] = {
      {std::nullopt, "https://app.trellivo.com/app.html", true},
      {"https://app.trellivo.com", "https://app.trellivo.com/app.html", true},
      {"HTTPS://App.Trellivo.COM", "https://app.trellivo.com/app.html", true},
      // The menu writes the server's port; a browser leaves the default port out.
      {"https://srv.example", "https://srv.example:443/app.html", true},
      {"https://srv.example:443", "https://srv.example:443/app.html", true},
      {"http://127.0.0.1:18357", "https://app.trellivo.com/app.html", true},
      {"http://localhost:18357", "https://app.trellivo.com/app.html", true},
      {"http://[::1]:18357", "https://app.trellivo.com/app.html", true},
      // Once the menu follows a server, the default site is no longer the web app.
      {"https://app.trellivo.com", "https://srv.example:443/app.html", false},
      {"http://app.trellivo.com", "https://app.trellivo.com/app.html", false},
      {"https://app.trellivo.com:8443", "https://app.trellivo.com/app.html", false},
      {"https://app.trellivo.com.evil.example", "https://app.trellivo.com/app.html", false},
      {"https://evil.example", "https://app.trellivo.com/app.html", false},
      {"http://evil.example:18357", "https://app.trellivo.com/app.html", false},
      {"http://127.0.0.1:8080", "https://app.trellivo.com/app.html", false},
      {"https://127.0.0.1:18357", "https://app.trellivo.com/app.html", false},
      {"http://127.0.0.1", "https://app.trellivo.com/app.html", false},
      {"null", "https://app.trellivo.com/app.html", false},
      {"", "https://app.trellivo.com/app.html", false},
      {"https://app.trellivo.com/app.html", "https://app.trellivo.com/app.html", false},
      {"https://user@app.trellivo.com", "https://app.trellivo.com/app.html", false},
  };
  // Each failure names the origin and address, so the failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(CheckOrigin(c.origin, c.web_app_address, port), c.accepted)
        << (c.origin ? *c.origin : "(none)") << " with " << c.web_app_address;
  }
}

TEST(LoopbackHost, RefusesEveryNameButTheLoopbackOnes) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:18357", true}, {"localhost:18357", true}, {"LOCALHOST:18357", true}, {"[::1]:18357", true},
      {"127.0.0.1", true},       {"evil.example:18357", false}, {"evil.example", false}, {"", false},
      {"127.0.0.1:80", false},   {"127.0.0.2:18357", false},    {"localhost.:18357", false},
      {"[::1]", true},           {"::1", false},                {"127.0.0.1:18357@evil.example", false},
  };
  // The host text is printed on failure to find the row.
  for (const auto& [host, accepted] : cases) EXPECT_EQ(is_loopback_host(host, port), accepted) << host;
}

}  // namespace
}  // namespace trellivo
