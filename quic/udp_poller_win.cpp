#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include "quic/connection_core.h"
#include "quic/udp_poller.h"

// Older mingw-w64 headers lack these.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace trellivo::quic {
namespace {

std::string wsa_text(const char* what) { return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError()); }
std::string win_text(const char* what) { return std::string(what) + ": error " + std::to_string(GetLastError()); }

}  // namespace

// The socket signals `datagram` through WSAEventSelect; application threads set `wake`; `timer`
// ends a wait at the connection's next expiry. None of them is inheritable: the probe, started
// every second, must not receive a copy.
struct Udp_poller::Handles {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT datagram = WSA_INVALID_EVENT;
  HANDLE wake = nullptr;
  HANDLE timer = nullptr;
  ~Handles() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (datagram != WSA_INVALID_EVENT) WSACloseEvent(datagram);
    if (wake) CloseHandle(wake);
    if (timer) CloseHandle(timer);
  }
};

Udp_poller::Udp_poller(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
Udp_poller::Udp_poller(Udp_poller&& other) noexcept = default;
Udp_poller::~Udp_poller() = default;

Result<Udp_poller> Udp_poller::make(int family) {
  if (auto ready = start_socket_library(); !ready) return std::unexpected(ready.error());
  auto h = std::make_unique<Handles>();
  h->socket = WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (h->socket == INVALID_SOCKET) return fail(wsa_text("cannot open a UDP socket"));
  // Otherwise an ICMP "port unreachable" for an earlier datagram fails the next receive with
  // WSAECONNRESET. Receiving skips that error too, so a refusal here is not fatal.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(h->socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  h->datagram = WSACreateEvent();
  if (h->datagram == WSA_INVALID_EVENT) return fail(wsa_text("cannot create a socket event"));
  // Also makes the socket non-blocking.
  if (WSAEventSelect(h->socket, h->datagram, FD_READ) != 0) return fail(wsa_text("cannot watch the UDP socket"));
  h->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h->wake) return fail(win_text("cannot create a wake-up event"));
  // The default wait granularity of about 15.6 ms would stretch every ack and pacing delay; a
  // high-resolution timer (Windows 10 1803 and later) keeps timers to the millisecond.
  h->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!h->timer) h->timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (!h->timer) return fail(win_text("cannot create a waitable timer"));
  return Udp_poller(std::move(h));
}

Result<Udp_poller> Udp_poller::connect_to(const Socket_address& remote) {
  auto p = make(remote.family());
  if (!p) return p;
  if (::connect(p->handles_->socket, remote.get(), remote.length) != 0) {
    return fail(wsa_text("cannot connect the UDP socket"));
  }
  p->local_.length = sizeof p->local_.storage;
  ::getsockname(p->handles_->socket, p->local_.get(), &p->local_.length);
  return p;
}

Result<Udp_poller> Udp_poller::bind_to(const Socket_address& local, bool share_port) {
  // Windows has no port shared out by the kernel per client address.
  if (share_port) return fail("sharing the UDP port between processes needs Linux (SO_REUSEPORT)");
  auto p = make(local.family());
  if (!p) return p;
  if (::bind(p->handles_->socket, local.get(), local.length) != 0) {
    return fail(wsa_text("cannot bind the UDP socket"));
  }
  p->local_.length = sizeof p->local_.storage;
  ::getsockname(p->handles_->socket, p->local_.get(), &p->local_.length);
  return p;
}

Udp_poller::Ready Udp_poller::wait(ngtcp2_tstamp until) {
  HANDLE handles[3] = {handles_->datagram, handles_->wake, handles_->timer};
  DWORD count = 2;
  DWORD timeout = INFINITE;
  if (until != UINT64_MAX) {
    const ngtcp2_tstamp now = timestamp_now();
    if (until <= now) {
      timeout = 0;
    } else {
      // Relative due times are negative, in 100 ns units.
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>((until - now + 99) / 100);
      if (SetWaitableTimer(handles_->timer, &due, 0, nullptr, nullptr, FALSE)) {
        count = 3;
      } else {
        timeout = static_cast<DWORD>((until - now + 999'999) / 1'000'000);
      }
    }
  }
  WaitForMultipleObjects(count, handles, FALSE, timeout);
  Ready ready;
  // The socket's event is reset before the datagrams are read: one that arrives after the last
  // read signals it again, as every receive re-arms FD_READ.
  if (WaitForSingleObject(handles_->datagram, 0) == WAIT_OBJECT_0) {
    WSAResetEvent(handles_->datagram);
    ready.datagram = true;
  }
  ready.woken = WaitForSingleObject(handles_->wake, 0) == WAIT_OBJECT_0;
  return ready;
}

void Udp_poller::wake() { SetEvent(handles_->wake); }

void Udp_poller::drain_wake() { ResetEvent(handles_->wake); }

std::size_t Udp_poller::receive(std::span<std::uint8_t> into, Socket_address& from) {
  for (;;) {
    from.length = sizeof from.storage;
    const int n = ::recvfrom(handles_->socket, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()),
                             0, from.get(), &from.length);
    if (n > 0) return static_cast<std::size_t>(n);
    // An ICMP error for an earlier datagram (QUIC does not trust it) and a datagram too large for
    // the buffer (dropped, as QUIC would drop it) both leave the next datagram readable.
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAECONNRESET || error == WSAEMSGSIZE || error == WSAEINTR) continue;
    }
    return 0;
  }
}

void Udp_poller::send(std::span<const std::uint8_t> packet, const Socket_address* to) {
  // A lost datagram is QUIC's business: it retransmits.
  const auto* data = reinterpret_cast<const char*>(packet.data());
  const int size = static_cast<int>(packet.size());
  if (to) {
    ::sendto(handles_->socket, data, size, 0, to->get(), to->length);
  } else {
    ::send(handles_->socket, data, size, 0);
  }
}

}  // namespace trellivo::quic
