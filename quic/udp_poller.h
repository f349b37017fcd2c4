#pragma once
// A non-blocking UDP socket and an eventfd that application threads use to wake its I/O thread.
// The I/O thread sleeps in ppoll until a datagram, a wake-up or its next timer: no busy polling.
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <span>

#include "quic/address.h"
#include "quic/error.h"

namespace trellivo::quic {

class Udp_poller {
 public:
  // Client: a socket connected to `remote`. Server: a socket bound to `local`.
  static Result<Udp_poller> connect_to(const Socket_address& remote);
  static Result<Udp_poller> bind_to(const Socket_address& local);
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
  Udp_poller(int socket_fd, int event_fd) : socket_fd_(socket_fd), event_fd_(event_fd) {}
  static Result<Udp_poller> make(int family);
  int socket_fd_ = -1;
  int event_fd_ = -1;
  Socket_address local_;
};

}  // namespace trellivo::quic
