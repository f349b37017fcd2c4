/*
 * Checks how the web app address is formed from a server host and a path, and how normalise_url
 * lowercases the scheme and host, keeps the path as written and refuses malformed addresses.
 */
#include "trellivo/menu/web_address.h"

#include <gtest/gtest.h>

namespace trellivo {
namespace {

TEST(Web_address_test, UsesTheDefaultHostUntilAServerIsNamed) {
  // An empty server name gives the default host with no port, while a named server gets an
  // explicit :443.
  EXPECT_EQ(web_app_address("", app_path), "https://app.trellivo.com/app.html");
  EXPECT_EQ(web_app_address("srv.example.org", new_task_path),
            "https://srv.example.org:443/app.html?preopen=new_task");
}

TEST(Web_address_test, NormalisesGoodAddressesAndRejectsBadOnes) {
  // Scheme and host are lowercased, but the path and query keep their case.
  EXPECT_EQ(normalise_url("HTTPS://App.Example.ORG:443/App.html?preopen=new_task").value(),
            "https://app.example.org:443/App.html?preopen=new_task");
  EXPECT_EQ(normalise_url("https://127.0.0.1").value(), "https://127.0.0.1");
  EXPECT_EQ(normalise_url("https://[2001:DB8::1]:443/app.html").value(), "https://[2001:db8::1]:443/app.html");
  // Refused: no scheme, an empty or digit-led scheme, no host, a space in the host or path, bad or
  // repeated ports, broken or non-hex IPv6 brackets and a quote in the path.
  for (const char* bad : {"app.html", "://host/x", "https://", "https://bad host/", "https://h:44x/", "https://h:4433:443/", "https://[::1/", "https://[::1]x/",
                          "https://[g::1]/", "https://[]/",
                          "https://host/a b", "https://host/\"&calc", "1ttp://host/"}) {
    EXPECT_FALSE(normalise_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace trellivo
