// The desktop of a sway session, read over sway's IPC socket ($SWAYSOCK): one GET_TREE per run.
// A compositor that stalls, floods or answers garbage fails the run within the time limit.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "desktop_adapters_linux.h"
#include "linux_desktop_base.h"
#include "sway_ipc.h"

namespace focus_probe {
namespace {

// A tree of a few hundred windows is a few hundred kilobytes.
constexpr std::size_t max_reply_bytes = 16 << 20;
// The probe runs every second; an answer later than this is of no use to it.
constexpr std::chrono::milliseconds reply_limit{2000};

using Clock = std::chrono::steady_clock;

std::string system_error(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

// Waits for `events` until the deadline; an error text when it passes or the wait fails.
std::expected<void, std::string> await(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::unexpected("no answer within " + std::to_string(reply_limit.count() / 1000) + " s");
    }
    pollfd watched{fd, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(system_error("poll", errno));
  }
}

std::expected<void, std::string> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (auto ready = await(fd, POLLOUT, deadline); !ready) return ready;
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent < 0) return std::unexpected(system_error("send", errno));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Appends exactly `count` bytes to `out`.
std::expected<void, std::string> receive_exactly(int fd, std::string& out, std::size_t count,
                                                 Clock::time_point deadline) {
  const std::size_t end = out.size() + count;
  while (out.size() < end) {
    if (auto ready = await(fd, POLLIN, deadline); !ready) return ready;
    const std::size_t at = out.size();
    out.resize(end);
    const ssize_t got = recv(fd, out.data() + at, end - at, MSG_DONTWAIT);
    out.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got == 0) return std::unexpected(std::string("sway closed the connection"));
    if (got < 0 && errno != EINTR && errno != EAGAIN) return std::unexpected(system_error("recv", errno));
  }
  return {};
}

std::expected<std::string, std::string> get_tree(int fd) {
  const Clock::time_point deadline = Clock::now() + reply_limit;
  if (auto sent = send_all(fd, sway_request(sway_get_tree), deadline); !sent) return std::unexpected(sent.error());
  std::string header;
  if (auto got = receive_exactly(fd, header, sway_header_bytes, deadline); !got) return std::unexpected(got.error());
  const auto parsed = sway_reply_header(header);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->type != sway_get_tree) {
    return std::unexpected("the reply is of type " + std::to_string(parsed->type) + ", not GET_TREE");
  }
  if (parsed->length > max_reply_bytes) {
    return std::unexpected("the reply of " + std::to_string(parsed->length) + " bytes is larger than " +
                           std::to_string(max_reply_bytes));
  }
  std::string tree;
  tree.reserve(parsed->length);
  if (auto got = receive_exactly(fd, tree, parsed->length, deadline); !got) return std::unexpected(got.error());
  return tree;
}

class Sway_desktop : public Linux_desktop_base {
public:
  explicit Sway_desktop(Foreground_window window) : window_(std::move(window)) {}

  Foreground_window get_foreground_window() override { return window_; }

private:
  Foreground_window window_;
};

Desktop_failure failure(std::string detail) { return {Desktop_failure::Kind::no_display, std::move(detail)}; }

}  // namespace

Desktop_opening open_sway_desktop() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || path[0] == '\0') return std::unexpected(failure("SWAYSOCK is not set"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return std::unexpected(failure("SWAYSOCK is too long"));
  std::strcpy(address.sun_path, path);
  const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(failure(system_error("socket", errno)));
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(failure(system_error((std::string("cannot connect to ") + path).c_str(), errno)));
  }
  const auto tree = get_tree(socket.fd());
  if (!tree) return std::unexpected(failure(tree.error()));
  auto window = sway_focused_window(*tree);
  if (!window) return std::unexpected(failure(window.error()));
  window->image_path = executable_path(window->pid).value_or("");
  return std::make_unique<Sway_desktop>(std::move(*window));
}

}  // namespace focus_probe
