/*
 * Forwards UDP datagrams on loopback between one client and one server through two sockets bound
 * to system-chosen ports: the front socket faces the client and the back socket faces the server.
 * A background thread, started in the constructor and joined in the destructor, polls both sockets
 * and passes each datagram through a per-direction counter that decides whether it is dropped,
 * held back, or sent. Replies from the server go to whichever address last sent to the front
 * socket. The drop and reorder counters are atomic so the test thread can read them while the
 * relay runs.
 */
#pragma once
// A loopback UDP relay between one client and one server that drops and reorders datagrams.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace trellivo::quic::testing {

class Lossy_relay {
 public:
  using Observer = std::function<void(bool from_client, std::span<const std::uint8_t> datagram)>;

  // Drops every `drop_every`-th datagram in each direction and holds every `hold_every`-th one
  // back until the next has passed (0: never). `observe` sees every datagram that passes.
  Lossy_relay(std::uint16_t server_port, int drop_every, int hold_every, Observer observe = {})
      : drop_every_(drop_every), hold_every_(hold_every), observe_(std::move(observe)) {
    front_ = bound_socket();
    back_ = bound_socket();
    server_.sin_family = AF_INET;
    server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_.sin_port = htons(server_port);
    // Started last, because run reads the sockets and the server address at once.
    thread_ = std::thread([this] { run(); });
  }
  ~Lossy_relay() {
    // run checks this flag at least every 20 ms (its poll timeout), so a destructor waits about
    // that long at most; joining before closing keeps the thread from polling closed descriptors.
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }
  // The port clients must send to; the system chose it when bound_socket bound port 0.
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  int dropped() const { return dropped_; }
  int reordered() const { return reordered_; }

 private:
  struct Direction {
    int count = 0;
    std::optional<std::vector<std::uint8_t>> held;
  };

  static int bound_socket() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
  }

  // The drop test comes first, so a count that is a multiple of both is dropped, not held. With
  // drop_every 4 and hold_every 3: the 3rd is held, the 4th dropped, the 5th sent and then the 3rd
  // after it.
  void pass(Direction& d, int out, const sockaddr_in& to, std::vector<std::uint8_t> packet) {
    auto send = [&](const std::vector<std::uint8_t>& p) {
      // from_client is true for datagrams headed to the server; the observer sees only what is
      // actually sent, in sending order.
      if (observe_) observe_(out == back_, p);
      ::sendto(out, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    ++d.count;
    if (drop_every_ > 0 && d.count % drop_every_ == 0) {
      ++dropped_;
      return;
    }
    // Only one datagram per direction is held at a time; while one is held, later multiples of
    // hold_every are sent normally.
    if (!d.held && hold_every_ > 0 && d.count % hold_every_ == 0) {
      d.held = std::move(packet);
      return;
    }
    send(packet);
    if (d.held) {
      send(*d.held);
      d.held.reset();
      ++reordered_;
    }
  }

  void run() {
    Direction up, down;
    std::vector<std::uint8_t> buf(65536);
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents) {
        // client_ is overwritten on every datagram from the front, so the latest client address
        // becomes where server replies go.
        socklen_t len = sizeof client_;
        const auto n = ::recvfrom(front_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client_), &len);
        // Empty datagrams and receive errors are neither forwarded nor counted.
        if (n > 0) pass(up, back_, server_, {buf.begin(), buf.begin() + n});
      }
      if (fds[1].revents) {
        // The server's address is not read back; everything arriving at the back socket goes to
        // client_.
        const auto n = ::recv(back_, buf.data(), buf.size(), 0);
        if (n > 0) pass(down, front_, client_, {buf.begin(), buf.begin() + n});
      }
    }
  }

  int drop_every_;
  int hold_every_;
  Observer observe_;
  int front_ = -1;
  int back_ = -1;
  sockaddr_in server_{};
  sockaddr_in client_{};
  std::atomic<bool> stop_ = false;
  std::atomic<int> dropped_ = 0;
  std::atomic<int> reordered_ = 0;
  std::thread thread_;
};

}  // namespace trellivo::quic::testing
