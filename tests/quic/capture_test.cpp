// What the client puts on the wire, as tshark decodes it with the TLS key log: six streams with
// ids 0 to 20 and the ALPN "trvx". The datagrams are recorded by a loopback relay into a pcap file,
// so no capture privileges are needed; without tshark the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "loopback_fixture.h"
#include "udp_relay.h"

namespace trellivo::quic {
namespace {

using testing::in;
using namespace std::chrono_literals;

// Raw IPv4 datagrams (link type 101) between two made-up endpoints; port 443 makes tshark
// dissect them as QUIC without being told.
class Pcap_writer {
 public:
  explicit Pcap_writer(const std::string& path) : out_(path, std::ios::binary) {
    const std::uint32_t header[] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 101};
    out_.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  void add(bool from_client, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const std::uint32_t length = static_cast<std::uint32_t>(28 + payload.size());
    const std::uint32_t record[] = {static_cast<std::uint32_t>(us / 1000000),
                                    static_cast<std::uint32_t>(us % 1000000), length, length};
    out_.write(reinterpret_cast<const char*>(record), sizeof record);
    const std::uint16_t client_port = 50000, server_port = 443;
    const std::uint16_t src = from_client ? client_port : server_port;
    const std::uint16_t dst = from_client ? server_port : client_port;
    std::uint8_t ip[28] = {0x45, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                           0, 0, 0x40, 0, 64, 17, 0, 0,
                           127, 0, 0, static_cast<std::uint8_t>(from_client ? 1 : 2),
                           127, 0, 0, static_cast<std::uint8_t>(from_client ? 2 : 1),
                           static_cast<std::uint8_t>(src >> 8), static_cast<std::uint8_t>(src),
                           static_cast<std::uint8_t>(dst >> 8), static_cast<std::uint8_t>(dst),
                           static_cast<std::uint8_t>((length - 20) >> 8), static_cast<std::uint8_t>(length - 20),
                           0, 0};
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<std::uint8_t>(~sum >> 8);
    ip[11] = static_cast<std::uint8_t>(~sum);
    out_.write(reinterpret_cast<const char*>(ip), sizeof ip);
    out_.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(Capture, StreamsAndAlpnAsSeenOnTheWire) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  testing::Loopback_pki pki;
  const std::string keys = pki.dir() + "/keys.log";
  const std::string pcap = pki.dir() + "/capture.pcap";
  // GnuTLS reads the variable when it writes its first key.
  ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);

  auto listener = Listener::listen("127.0.0.1:0", pki.listen_options(pki.server));
  ASSERT_TRUE(listener);
  {
    Pcap_writer writer(pcap);
    testing::Lossy_relay relay((*listener)->port(), 0, 0,
                               [&](bool from_client, std::span<const std::uint8_t> d) { writer.add(from_client, d); });
    std::thread server([&] {
      auto conn = (*listener)->accept(in(3000ms));
      ASSERT_TRUE(conn);
      for (int i = 0; i < 6; ++i) {
        auto s = (*conn)->accept_stream(in(3000ms));
        ASSERT_TRUE(s);
        std::uint8_t buf[8];
        ASSERT_TRUE((*s)->read(buf));
      }
    });
    auto conn = dial("127.0.0.1:" + std::to_string(relay.port()), "trvx", in(3000ms), pki.dial_options());
    ASSERT_TRUE(conn) << conn.error().message();
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < 6; ++i) {
      auto s = (*conn)->open_stream(in(1000ms));
      ASSERT_TRUE(s);
      const std::uint8_t byte[1] = {0x7F};
      ASSERT_TRUE((*s)->write(byte));
      streams.push_back(std::move(*s));
    }
    server.join();
    (*conn)->close();
    std::this_thread::sleep_for(100ms);
  }
  ::unsetenv("SSLKEYLOGFILE");

  const std::string fields = run("tshark -n -r " + pcap + " -o tls.keylog_file:" + keys +
                                 " -T fields -e quic.stream.stream_id -e tls.handshake.extensions_alpn_str 2>&1");
  std::set<std::string> ids;
  std::set<std::string> alpn;
  std::istringstream lines(fields);
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::istringstream a(line.substr(0, tab)), b(line.substr(tab + 1));
    for (std::string v; std::getline(a, v, ',');) ids.insert(v);
    for (std::string v; std::getline(b, v, ',');) alpn.insert(v);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"0", "4", "8", "12", "16", "20"})) << fields;
  EXPECT_EQ(alpn, std::set<std::string>{"trvx"}) << fields;
}

}  // namespace
}  // namespace trellivo::quic
