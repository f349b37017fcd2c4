// Dialling a real listener on loopback: what succeeds, and what each failure says.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "loopback_fixture.h"
#include "quic/tls.h"

namespace trellivo::quic {
namespace {

using testing::in;
using testing::Loopback_pki;
using namespace std::chrono_literals;

std::string address_of(const Listener& l) { return "127.0.0.1:" + std::to_string(l.port()); }

TEST(Handshake, OpensSixStreamsInOrderAndEchoes) {
  Loopback_pki pki;
  auto listener = Listener::listen("127.0.0.1:0", pki.listen_options(pki.server));
  ASSERT_TRUE(listener) << listener.error().message();
  std::set<std::int64_t> seen;
  std::thread server([&] {
    auto conn = (*listener)->accept(in(3000ms));
    ASSERT_TRUE(conn) << conn.error().message();
    std::vector<std::thread> echoes;
    for (int i = 0; i < 6; ++i) {
      auto s = (*conn)->accept_stream(in(3000ms));
      ASSERT_TRUE(s) << s.error().message();
      seen.insert((*s)->id());
      echoes.emplace_back([stream = std::move(*s)] {
        std::uint8_t buf[64];
        auto n = stream->read(buf);
        if (n) (void)stream->write(std::span(buf, *n));
        stream->close();
      });
    }
    for (auto& t : echoes) t.join();
    // Keep the connection until the client has read its echoes.
    std::this_thread::sleep_for(300ms);
  });

  auto conn = dial("localhost:" + std::to_string((*listener)->port()), "trvx", in(3000ms), pki.dial_options());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->alpn(), "trvx");
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < 6; ++i) {
    auto s = (*conn)->open_stream(in(1000ms));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->id(), 4 * i);
    const std::string text = "stream " + std::to_string(i);
    ASSERT_TRUE((*s)->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    streams.push_back(std::move(*s));
  }
  for (int i = 0; i < 6; ++i) {
    std::uint8_t buf[64];
    auto n = streams[i]->read(buf);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), "stream " + std::to_string(i));
    EXPECT_EQ(streams[i]->read(buf).error().message(), "EOF");
  }
  server.join();
  EXPECT_EQ(seen, (std::set<std::int64_t>{0, 4, 8, 12, 16, 20}));
}

TEST(Handshake, FailuresSayWhy) {
  Loopback_pki pki;
  const auto wrong_name = pki.issue({"other.example"}, "other");
  auto good = Listener::listen("127.0.0.1:0", pki.listen_options(pki.server));
  auto misnamed = Listener::listen("127.0.0.1:0", pki.listen_options(wrong_name));
  ASSERT_TRUE(good && misnamed);
  Dial_options no_extra_ca = pki.dial_options();
  no_extra_ca.extra_ca_file.clear();

  const struct {
    const char* what;
    std::string address;
    std::string alpn;
    Dial_options options;
    std::string expected;
  } cases[] = {
      {"ALPN the server does not speak", address_of(**good), "h3", pki.dial_options(),
       "No supported application protocol"},
      {"no ALPN offered", address_of(**good), "", pki.dial_options(), "No supported application protocol"},
      {"certificate for another host", address_of(**misnamed), "trvx", pki.dial_options(),
       "does not match"},
      {"issuer not trusted", address_of(**good), "trvx", no_extra_ca, "issuer is unknown"},
  };
  for (const auto& c : cases) {
    auto conn = dial(c.address, c.alpn, in(3000ms), c.options);
    ASSERT_FALSE(conn) << c.what;
    EXPECT_NE(conn.error().message().find(c.expected), std::string::npos)
        << c.what << ": " << conn.error().message();
  }
}

TEST(Handshake, SilentPortFailsAtTheDeadline) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);

  Loopback_pki pki;
  const auto started = Clock::now();
  auto conn = dial("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "trvx", in(3000ms), pki.dial_options());
  const auto took = Clock::now() - started;
  ::close(silent);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "handshake timed out");
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 4000ms);
}

TEST(Handshake, DialsWhileTheTrustIsPreloaded) {
  Loopback_pki pki;
  auto listener = Listener::listen("127.0.0.1:0", pki.listen_options(pki.server));
  ASSERT_TRUE(listener) << listener.error().message();
  // A CA file of its own, so that no earlier test has loaded this trust yet.
  const auto options = pki.dial_options();
  preload_client_trust(options.extra_ca_file);
  std::vector<std::thread> dials;
  for (int i = 0; i < 3; ++i) {
    dials.emplace_back([&] {
      auto conn = dial(address_of(**listener), "trvx", in(3000ms), options);
      EXPECT_TRUE(conn) << conn.error().message();
    });
  }
  for (auto& t : dials) t.join();
}

TEST(Handshake, MissingExtraCaFileIsReported) {
  Dial_options o;
  o.extra_ca_file = "/nonexistent/ca.pem";
  auto conn = dial("127.0.0.1:9", "trvx", in(3000ms), o);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("cannot load CA file /nonexistent/ca.pem"), std::string::npos);
}

}  // namespace
}  // namespace trellivo::quic
