// Streams between a real client and a real listener on loopback: volume, back-pressure, endings,
// idle limits and a lossy path.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "loopback_fixture.h"
#include "udp_relay.h"

namespace trellivo::quic {
namespace {

using testing::in;
using testing::Loopback_pki;
using namespace std::chrono_literals;

std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

// Reads until `size` bytes or an error; returns what arrived.
std::vector<std::uint8_t> read_exactly(framing::Byte_stream& s, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::size_t have = 0;
  while (have < size) {
    auto n = s.read(std::span(out).subspan(have));
    if (!n) break;
    have += *n;
  }
  out.resize(have);
  return out;
}

bool write_all(framing::Byte_stream& s, const std::vector<std::uint8_t>& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    if (!s.write(std::span(data).subspan(at, n))) return false;
  }
  return true;
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    auto l = Listener::listen("127.0.0.1:0", options());
    ASSERT_TRUE(l) << l.error().message();
    listener = std::move(*l);
  }
  virtual Listen_options options() { return pki.listen_options(pki.server); }

  std::unique_ptr<Connection> connect(std::uint16_t port, Dial_options o) {
    auto c = dial("127.0.0.1:" + std::to_string(port), "trvx", in(3000ms), o);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  std::unique_ptr<Connection> connect() { return connect(listener->port(), pki.dial_options()); }
  std::unique_ptr<Connection> accept() {
    auto c = listener->accept(in(3000ms));
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  Loopback_pki pki;
  std::unique_ptr<Listener> listener;
};

// Six streams each carry `size` bytes both ways at once; every byte arrives in order.
void exchange_on_six_streams(Connection& client, Connection& server, std::size_t size) {
  std::vector<std::thread> threads;
  std::atomic<int> server_ok = 0;
  threads.emplace_back([&] {
    std::vector<std::thread> echoes;
    for (int i = 0; i < 6; ++i) {
      auto s = server.accept_stream(in(5000ms));
      ASSERT_TRUE(s) << s.error().message();
      echoes.emplace_back([&, stream = std::shared_ptr<Stream>(std::move(*s))] {
        const int index = static_cast<int>(stream->id() / 4);
        std::thread writer([&] { EXPECT_TRUE(write_all(*stream, pattern(size, 100 + index), 1200)); });
        if (read_exactly(*stream, size) == pattern(size, index)) ++server_ok;
        writer.join();
      });
    }
    for (auto& t : echoes) t.join();
  });
  std::vector<std::shared_ptr<Stream>> streams;
  for (int i = 0; i < 6; ++i) {
    auto s = client.open_stream(in(1000ms));
    ASSERT_TRUE(s);
    streams.emplace_back(std::move(*s));
  }
  std::atomic<int> client_ok = 0;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] { EXPECT_TRUE(write_all(*streams[i], pattern(size, i), 7000)); });
    threads.emplace_back([&, i] {
      if (read_exactly(*streams[i], size) == pattern(size, 100 + i)) ++client_ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_ok, 6);
  EXPECT_EQ(client_ok, 6);
}

TEST_F(Streams, TwoMegabytesEachWayOnSixStreams) {
  auto client = connect();
  auto server = accept();
  ASSERT_TRUE(client && server);
  exchange_on_six_streams(*client, *server, 2 * 1024 * 1024);
}

TEST_F(Streams, WriterWaitsWhileTheReaderDoesNotRead) {
  auto client = connect();
  auto server = accept();
  ASSERT_TRUE(client && server);
  auto stream = client->open_stream(in(1000ms));
  ASSERT_TRUE(stream);
  const auto data = pattern(2 * 1024 * 1024, 7);
  std::atomic<std::size_t> written = 0;
  std::thread writer([&] {
    for (std::size_t at = 0; at < data.size(); at += 16384) {
      if (!(*stream)->write(std::span(data).subspan(at, 16384))) return;
      written += 16384;
    }
  });
  auto peer = server->accept_stream(in(3000ms));
  ASSERT_TRUE(peer);
  std::this_thread::sleep_for(300ms);
  // The peer's window (256 KiB) plus the local send buffer (256 KiB) hold the writer back.
  EXPECT_LE(written.load(), 600u * 1024);
  EXPECT_EQ(read_exactly(**peer, data.size()), data);
  writer.join();
  EXPECT_EQ(written.load(), data.size());
}

TEST_F(Streams, EndingsAreSeenByThePeer) {
  auto client = connect();
  auto server = accept();
  ASSERT_TRUE(client && server);
  auto orderly = client->open_stream(in(1000ms));
  auto abrupt = client->open_stream(in(1000ms));
  ASSERT_TRUE(orderly && abrupt);
  const std::vector<std::uint8_t> hello{'h', 'i'};
  ASSERT_TRUE((*orderly)->write(hello));
  (*orderly)->close();
  ASSERT_TRUE((*abrupt)->write(hello));

  auto first = server->accept_stream(in(3000ms));
  auto second = server->accept_stream(in(3000ms));
  ASSERT_TRUE(first && second);
  auto& closed_side = (*first)->id() == 0 ? *first : *second;
  auto& reset_side = (*first)->id() == 0 ? *second : *first;
  EXPECT_EQ(read_exactly(*closed_side, 2), hello);
  std::uint8_t buf[8];
  EXPECT_EQ(closed_side->read(buf).error().message(), "EOF");

  EXPECT_EQ(read_exactly(*reset_side, 2), hello);
  (*abrupt)->reset(7);
  EXPECT_EQ(reset_side->read(buf).error().message(), "stream reset by peer (code 7)");

  // The server keeps writing on a stream the client still reads, then ends the connection.
  auto third = client->open_stream(in(1000ms));
  ASSERT_TRUE(third && (*third)->write(hello));
  auto server_third = server->accept_stream(in(3000ms));
  ASSERT_TRUE(server_third);
  server->close();
  auto r = (*third)->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connection closed by peer");
  auto w = (*third)->write(hello);
  ASSERT_FALSE(w);
}

TEST_F(Streams, StoppedListenerClosesItsConnections) {
  // With the product's idle limit, only a close from the server ends the client's read early.
  Dial_options product = Dial_options::product_defaults();
  product.extra_ca_file = pki.ca.certificate;
  auto client = connect(listener->port(), product);
  auto server = accept();
  ASSERT_TRUE(client && server);
  auto stream = client->open_stream(in(1000ms));
  ASSERT_TRUE(stream && (*stream)->write(std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(server->accept_stream(in(3000ms)));

  listener->stop();
  std::uint8_t buf[8];
  auto r = (*stream)->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connection closed by peer");
  EXPECT_EQ(server->error()->message(), "server stopped");
}

TEST_F(Streams, StreamCreditIsRefilledAsStreamsClose) {
  auto client = connect();
  auto server = accept();
  ASSERT_TRUE(client && server);
  // The listener allows eight streams at a time; twenty in a row need the credit back.
  for (int i = 0; i < 20; ++i) {
    auto s = client->open_stream(in(2000ms));
    ASSERT_TRUE(s) << "stream " << i << ": " << s.error().message();
    EXPECT_EQ((*s)->id(), 4 * i);
    ASSERT_TRUE((*s)->write(std::vector<std::uint8_t>{1}));
    (*s)->close();
    auto peer = server->accept_stream(in(2000ms));
    ASSERT_TRUE(peer);
    EXPECT_EQ(read_exactly(**peer, 1), std::vector<std::uint8_t>{1});
    std::uint8_t end[1];
    EXPECT_EQ((*peer)->read(end).error().message(), "EOF");
    (*peer)->close();
    EXPECT_EQ((*s)->read(end).error().message(), "EOF");
  }
}

TEST_F(Streams, IdleConnectionClosesWithoutKeepAliveAndLivesWithIt) {
  Dial_options quiet = pki.dial_options();
  quiet.idle_timeout = 300ms;
  quiet.keep_alive = 0ms;
  Dial_options alive = quiet;
  alive.keep_alive = 100ms;

  auto silent = connect(listener->port(), quiet);
  auto silent_peer = accept();
  auto kept = connect(listener->port(), alive);
  auto kept_peer = accept();
  ASSERT_TRUE(silent && silent_peer && kept && kept_peer);
  std::this_thread::sleep_for(1200ms);

  auto e = silent->error();
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("idle timeout"), std::string::npos) << e->message();
  EXPECT_TRUE(silent_peer->error());
  EXPECT_FALSE(kept->error());
  EXPECT_FALSE(kept_peer->error());
  auto s = kept->open_stream(in(1000ms));
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->write(std::vector<std::uint8_t>{1, 2, 3}));
  auto peer_stream = kept_peer->accept_stream(in(3000ms));
  ASSERT_TRUE(peer_stream);
  EXPECT_EQ(read_exactly(**peer_stream, 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(Streams, LossAndReorderingStillDeliverEveryByteInOrder) {
  testing::Lossy_relay relay(listener->port(), 9, 4);
  auto client = connect(relay.port(), pki.dial_options());
  auto server = accept();
  ASSERT_TRUE(client && server);
  exchange_on_six_streams(*client, *server, 128 * 1024);
  EXPECT_GT(relay.dropped(), 0);
  EXPECT_GT(relay.reordered(), 0);
}

}  // namespace
}  // namespace trellivo::quic
