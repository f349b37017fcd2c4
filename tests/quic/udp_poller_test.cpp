// The UDP poller of the platform being built (Linux: ppoll + eventfd; Windows: Winsock events
// under WaitForMultipleObjects): what a wait reports, and receives that must not stop the loop.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "quic/connection_core.h"
#include "quic/udp_poller.h"

namespace trellivo::quic {
namespace {

using namespace std::chrono_literals;

Socket_address loopback_any_port() {
  auto a = resolve_udp({"127.0.0.1", "0"});
  EXPECT_TRUE(a) << a.error().message();
  return *a;
}

ngtcp2_tstamp after(std::chrono::milliseconds d) { return timestamp_of(Clock::now() + d); }

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(UdpPoller, PastDeadlineReturnsWithNothingReady) {
  auto p = Udp_poller::bind_to(loopback_any_port());
  ASSERT_TRUE(p) << p.error().message();
  const auto ready = p->wait(timestamp_now() - 1);
  EXPECT_FALSE(ready.datagram);
  EXPECT_FALSE(ready.woken);
}

TEST(UdpPoller, WakeIsReportedUntilDrained) {
  auto p = Udp_poller::bind_to(loopback_any_port());
  ASSERT_TRUE(p) << p.error().message();
  p->wake();
  EXPECT_TRUE(p->wait(UINT64_MAX).woken);
  EXPECT_TRUE(p->wait(after(1ms)).woken) << "a wake-up stays until drained";
  p->drain_wake();
  const auto ready = p->wait(after(5ms));
  EXPECT_FALSE(ready.woken);
  EXPECT_FALSE(ready.datagram);
}

TEST(UdpPoller, DatagramsArriveWithTheirSender) {
  auto server = Udp_poller::bind_to(loopback_any_port());
  ASSERT_TRUE(server) << server.error().message();
  auto client = Udp_poller::connect_to(server->local());
  ASSERT_TRUE(client) << client.error().message();
  client->send(bytes("first"), nullptr);
  client->send(bytes("second"), nullptr);

  ASSERT_TRUE(server->wait(after(3000ms)).datagram);
  std::uint8_t buf[2048];
  Socket_address from;
  for (const char* expected : {"first", "second"}) {
    std::size_t n = server->receive(buf, from);
    // Both were sent before the wait, but loopback may still hand over the second a moment later.
    for (int i = 0; n == 0 && i < 100; ++i) {
      server->wait(after(30ms));
      n = server->receive(buf, from);
    }
    EXPECT_EQ(text({buf, n}), expected);
    EXPECT_EQ(from.port(), client->local().port());
  }
  EXPECT_EQ(server->receive(buf, from), 0u) << "nothing more is waiting";

  // The reply goes back to the address a datagram came from.
  server->send(bytes("answer"), &from);
  ASSERT_TRUE(client->wait(after(3000ms)).datagram);
  EXPECT_EQ(text({buf, client->receive(buf, from)}), "answer");
}

TEST(UdpPoller, RefusalOfAnEarlierDatagramDoesNotStopReceiving) {
  // A port nobody listens on any more: the system answers datagrams to it with ICMP "port
  // unreachable", which a later receive on a connected socket would report as an error.
  Socket_address closed;
  {
    auto gone = Udp_poller::bind_to(loopback_any_port());
    ASSERT_TRUE(gone) << gone.error().message();
    closed = gone->local();
  }
  auto client = Udp_poller::connect_to(closed);
  ASSERT_TRUE(client) << client.error().message();
  client->send(bytes("into the void"), nullptr);
  // Time for the refusal to come back, without a wait: a wait that reports it obliges its caller
  // to receive until nothing is left, which would consume it here.
  std::this_thread::sleep_for(50ms);

  // A datagram queued behind the refusal: one receive must skip the error and return it.
  auto peer = Udp_poller::bind_to(closed);
  ASSERT_TRUE(peer) << peer.error().message();
  peer->send(bytes("still here"), &client->local());
  ASSERT_TRUE(client->wait(after(3000ms)).datagram);
  std::uint8_t buf[2048];
  Socket_address from;
  EXPECT_EQ(text({buf, client->receive(buf, from)}), "still here");
}

}  // namespace
}  // namespace trellivo::quic
