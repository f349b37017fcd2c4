// The web-app address the tray menu opens, from every form of server text a session can hold, and
// the origin "/ws" then accepts: a browser showing that address must be let in.
#include <gtest/gtest.h>

#include "trellivo/frontend/frontend.h"
#include "trellivo/frontend/origin.h"
#include "trellivo/menu/web_address.h"

namespace trellivo {
namespace {

TEST(WebAppOrigin, FromEveryFormOfServerText) {
  struct Case {
    std::string_view server;
    std::string_view address;
    std::string_view browser_origin;  // what a browser sends from that address
  };
  const Case cases[] = {
      {"", "https://app.trellivo.com/app.html", "https://app.trellivo.com"},
      {"srv.example", "https://srv.example:443/app.html", "https://srv.example"},
      {"srv.example:443", "https://srv.example:443/app.html", "https://srv.example"},
      {"SRV.Example:8443", "https://SRV.Example:443/app.html", "https://srv.example"},
      // The reference server's default text, and a dial address used when a reply names no server.
      {"127.0.0.1:4433", "https://127.0.0.1:443/app.html", "https://127.0.0.1"},
      {"localhost:4433", "https://localhost:443/app.html", "https://localhost"},
      {"[::1]:4433", "https://[::1]:443/app.html", "https://[::1]"},
      {"[::1]", "https://[::1]:443/app.html", "https://[::1]"},
      {"::1", "https://[::1]:443/app.html", "https://[::1]"},
      {"2001:db8::7", "https://[2001:db8::7]:443/app.html", "https://[2001:db8::7]"},
      {"[2001:DB8::7]:443", "https://[2001:DB8::7]:443/app.html", "https://[2001:db8::7]"},
      {"[::ffff:127.0.0.1]:4433", "https://[::ffff:127.0.0.1]:443/app.html", "https://[::ffff:127.0.0.1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto address = web_app_address(c.server, app_path);
    EXPECT_EQ(address, c.address);
    EXPECT_TRUE(normalise_url(address)) << "the menu could not open it";
    EXPECT_EQ(origin_of(address), c.browser_origin);
    EXPECT_TRUE(CheckOrigin(c.browser_origin, address, frontend_port));
    EXPECT_TRUE(CheckOrigin(std::string(c.browser_origin) + ":443", address, frontend_port));
    // The server's own port is not where the web application lives, nor is another site.
    EXPECT_FALSE(CheckOrigin(std::string(c.browser_origin) + ":4433", address, frontend_port));
    EXPECT_FALSE(CheckOrigin("https://evil.example", address, frontend_port));
    EXPECT_FALSE(CheckOrigin("http" + std::string(c.browser_origin.substr(5)), address, frontend_port));
  }
}

}  // namespace
}  // namespace trellivo
