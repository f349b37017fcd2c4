// The client side of the transport against the real reference server, run by
// with_reference_servers: the Windows build dials the Linux server across the two build trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framing/framing.h"
#include "quic/dial.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace trellivo::quic {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Clock::time_point in(std::chrono::milliseconds d) { return Clock::now() + d; }

std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What with_reference_servers prepared.
struct Servers {
  std::string good = setting("TRELLIVO_TEST_SERVER");                // certificate for localhost
  std::string misnamed = setting("TRELLIVO_TEST_MISNAMED_SERVER");   // same CA, another name
  std::string ca_file = setting("TRELLIVO_TEST_CA_FILE");
  std::uint64_t session_id = std::strtoull(setting("TRELLIVO_TEST_SESSION").c_str(), nullptr, 10);
  std::size_t doc_size = std::strtoull(setting("TRELLIVO_TEST_DOC_SIZE").c_str(), nullptr, 10);

  Dial_options trusting() const {
    Dial_options o;
    o.extra_ca_file = ca_file;
    return o;
  }
};

class Reference_server_dial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(servers.good.empty()) << "run through tests/quic/with_reference_servers";
  }
  Servers servers;
};

// Six streams framed as the tray program frames them.
struct Link {
  std::unique_ptr<Connection> connection;
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<framing::Receive_buffer> buffers = std::vector<framing::Receive_buffer>(6);
  std::vector<std::size_t> counts = std::vector<std::size_t>(6);
  Line_writer writer{[](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; }};
  Logger log{writer};

  bool send(int stream, const Bytes& body) { return framing::write_frame(*streams[stream], body).has_value(); }
  std::optional<Bytes> receive(int stream) {
    auto at = framing::read_next_object_from_stream(streams[stream].get(), buffers[stream], counts[stream], log, {});
    if (at.end == 0) return std::nullopt;
    Bytes body(buffers[stream].begin() + 4, buffers[stream].begin() + static_cast<std::ptrdiff_t>(at.end));
    counts[stream] = framing::consume_frame(buffers[stream], at.end, at.count);
    return body;
  }
  template <class Record>
  std::optional<Record> receive_record(int stream) {
    auto body = receive(stream);
    Record r;
    if (!body || !r.Unmarshal(*body)) return std::nullopt;
    return r;
  }
};

TEST_F(Reference_server_dial, OpensSixStreamsAndGetsTheSession) {
  auto conn = dial(servers.good, "trvx", in(3000ms), servers.trusting());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->alpn(), "trvx");
  Link l;
  l.connection = std::move(*conn);
  for (int i = 0; i < 6; ++i) {
    auto s = l.connection->open_stream(in(1000ms));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ((*s)->id(), 4 * i);
    l.streams.push_back(std::move(*s));
  }
  TRVX::Reconnect_req req;
  req.Session_id = servers.session_id;
  req.Client_type = "Windows";
  req.Client_version = 0x100030001000A;
  req.Hardware_id = "wine-test";
  auto body = req.MarshalBinary();
  ASSERT_TRUE(body);
  ASSERT_TRUE(l.send(0, *body));
  auto session = l.receive_record<TRVX::Session>(0);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Id, servers.session_id);
}

TEST_F(Reference_server_dial, ContentStreamsAnswerRequestsInParallel) {
  auto conn = dial(servers.good, "trvx", in(3000ms), servers.trusting());
  ASSERT_TRUE(conn) << conn.error().message();
  Link l;
  l.connection = std::move(*conn);
  for (int i = 0; i < 6; ++i) {
    auto s = l.connection->open_stream(in(1000ms));
    ASSERT_TRUE(s) << s.error().message();
    l.streams.push_back(std::move(*s));
  }
  TRVX::Reconnect_req req;
  req.Session_id = servers.session_id;
  ASSERT_TRUE(l.send(0, *req.MarshalBinary()));
  ASSERT_TRUE(l.receive_record<TRVX::Session>(0));
  // An empty record asks a content stream for everything; all four are asked before any answer
  // is read, so their data crosses the connection at once.
  const Bytes request{0x7F};
  for (int stream : {1, 2, 3, 5}) ASSERT_TRUE(l.send(stream, request)) << stream;

  auto apps = l.receive_record<TRVX::Apps_list>(1);
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->Apps_info.size(), 1u);
  ASSERT_TRUE(apps->Apps_info[0]);
  EXPECT_EQ(apps->Apps_info[0]->App_name, "WINWORD.EXE");
  // The document's content spans many packets.
  auto doc = l.receive_record<TRVX::Doc>(2);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Name, "Quarterly report");
  EXPECT_EQ(doc->Content.size(), servers.doc_size);
  EXPECT_EQ(doc->Content, std::string(servers.doc_size, 'q'));
  auto fav = l.receive_record<TRVX::Favorite>(3);
  ASSERT_TRUE(fav);
  EXPECT_EQ(fav->Name, "Alpha");
  auto task = l.receive_record<TRVX::Project>(5);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->Name, "Write the report");
}

TEST_F(Reference_server_dial, RefusalsSayWhy) {
  Dial_options system_store_only = servers.trusting();
  system_store_only.extra_ca_file.clear();
  const struct {
    const char* what;
    std::string address;
    std::string alpn;
    Dial_options options;
    std::string expected;
  } cases[] = {
      {"ALPN the server does not speak", servers.good, "h3", servers.trusting(), "No supported application protocol"},
      {"certificate for another host", servers.misnamed, "trvx", servers.trusting(), "does not match"},
      {"issuer in no trust store", servers.good, "trvx", system_store_only, "issuer is unknown"},
  };
  for (const auto& c : cases) {
    auto conn = dial(c.address, c.alpn, in(3000ms), c.options);
    ASSERT_FALSE(conn) << c.what;
    EXPECT_NE(conn.error().message().find(c.expected), std::string::npos) << c.what << ": " << conn.error().message();
  }
}

TEST_F(Reference_server_dial, UnreadableExtraCaFileIsReported) {
  Dial_options o;
  o.extra_ca_file = servers.ca_file + ".missing";
  auto conn = dial(servers.good, "trvx", in(3000ms), o);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("cannot load CA file " + o.extra_ca_file), std::string::npos)
      << conn.error().message();
}

}  // namespace
}  // namespace trellivo::quic
