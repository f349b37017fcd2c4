#pragma once
// A non-blocking UDP socket and a wake-up that application threads use to rouse its I/O thread.
// The I/O thread sleeps until a datagram, a wake-up or its next timer: no busy polling. Each
// platform's adapter (udp_poller_linux.cpp, udp_poller_win.cpp) defines the handles it holds.
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <memory>
#include <span>

#include "quic/address.h"
#include "quic/error.h"

namespace trellivo::quic {

class Udp_poller {
 public:
  // Client: a socket connected to `remote`. Server: a socket bound to `local`, which other
  // processes may share when `share_port` (Linux only).
  static Result<Udp_poller> connect_to(const Socket_address& remote);
  static Result<Udp_poller> bind_to(const Socket_address& local, bool share_port = false);
  Udp_poller(Udp_poller&& other) noexcept;
  Udp_poller& operator=(Udp_poller&&) = delete;
  ~Udp_poller();

  struct Ready {
    bool datagram = false;
    bool woken = false;
  };
  Ready wait(ngtcp2_tstamp until);  // UINT64_MAX: no timer
  void wake();
  void drain_wake();
  // One datagram, or 0 when none is waiting.
  std::size_t receive(std::span<std::uint8_t> into, Socket_address& from);
  void send(std::span<const std::uint8_t> packet, const Socket_address* to);
  const Socket_address& local() const { return local_; }

 private:
  struct Handles;
  explicit Udp_poller(std::unique_ptr<Handles> handles);
  static Result<Udp_poller> make(int family);
  std::unique_ptr<Handles> handles_;
  Socket_address local_;
};

}  // namespace trellivo::quic
