#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quic/connection_core.h"
#include "quic/udp_poller.h"

namespace trellivo::quic {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The socket and an eventfd; the I/O thread sleeps in ppoll on both.
struct Udp_poller::Handles {
  int socket_fd = -1;
  int event_fd = -1;
  ~Handles() {
    if (socket_fd >= 0) ::close(socket_fd);
    if (event_fd >= 0) ::close(event_fd);
  }
};

Udp_poller::Udp_poller(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
Udp_poller::Udp_poller(Udp_poller&& other) noexcept = default;
Udp_poller::~Udp_poller() = default;

Result<Udp_poller> Udp_poller::make(int family) {
  auto h = std::make_unique<Handles>();
  h->socket_fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (h->socket_fd < 0) return fail(errno_text("cannot open a UDP socket"));
  h->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (h->event_fd < 0) return fail(errno_text("cannot create an eventfd"));
  return Udp_poller(std::move(h));
}

Result<Udp_poller> Udp_poller::connect_to(const Socket_address& remote) {
  auto p = make(remote.family());
  if (!p) return p;
  if (::connect(p->handles_->socket_fd, remote.get(), remote.length) != 0) {
    return fail(errno_text("cannot connect the UDP socket"));
  }
  p->local_.length = sizeof p->local_.storage;
  ::getsockname(p->handles_->socket_fd, p->local_.get(), &p->local_.length);
  return p;
}

Result<Udp_poller> Udp_poller::bind_to(const Socket_address& local, bool share_port) {
  auto p = make(local.family());
  if (!p) return p;
  const int on = 1;
  if (share_port && ::setsockopt(p->handles_->socket_fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    return fail(errno_text("cannot share the UDP port (SO_REUSEPORT)"));
  }
  // Many clients' handshakes arrive at once after a restart: room for them before the I/O
  // thread reads (the kernel caps it at net.core.rmem_max).
  const int buffer = 4 * 1024 * 1024;
  ::setsockopt(p->handles_->socket_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (::bind(p->handles_->socket_fd, local.get(), local.length) != 0) {
    return fail(errno_text("cannot bind the UDP socket"));
  }
  p->local_.length = sizeof p->local_.storage;
  ::getsockname(p->handles_->socket_fd, p->local_.get(), &p->local_.length);
  return p;
}

Udp_poller::Ready Udp_poller::wait(ngtcp2_tstamp until) {
  pollfd fds[2] = {{handles_->socket_fd, POLLIN, 0}, {handles_->event_fd, POLLIN, 0}};
  timespec timeout{};
  timespec* limit = nullptr;
  if (until != UINT64_MAX) {
    const ngtcp2_tstamp now = timestamp_now();
    const ngtcp2_tstamp left = until > now ? until - now : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    limit = &timeout;
  }
  Ready ready;
  if (::ppoll(fds, 2, limit, nullptr) > 0) {
    ready.datagram = fds[0].revents != 0;
    ready.woken = fds[1].revents != 0;
  }
  return ready;
}

void Udp_poller::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(handles_->event_fd, &one, sizeof one);
}

void Udp_poller::drain_wake() {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(handles_->event_fd, &count, sizeof count);
}

std::size_t Udp_poller::receive(std::span<std::uint8_t> into, Socket_address& from) {
  for (;;) {
    from.length = sizeof from.storage;
    const auto n = ::recvfrom(handles_->socket_fd, into.data(), into.size(), 0, from.get(), &from.length);
    if (n > 0) return static_cast<std::size_t>(n);
    // An ICMP error surfaces as ECONNREFUSED: QUIC does not trust it, so keep going.
    if (n < 0 && (errno == ECONNREFUSED || errno == EINTR)) continue;
    return 0;
  }
}

void Udp_poller::send(std::span<const std::uint8_t> packet, const Socket_address* to) {
  // A lost datagram is QUIC's business: it retransmits.
  if (to) {
    ::sendto(handles_->socket_fd, packet.data(), packet.size(), 0, to->get(), to->length);
  } else {
    ::send(handles_->socket_fd, packet.data(), packet.size(), 0);
  }
}

}  // namespace trellivo::quic
