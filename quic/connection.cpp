#include "quic/connection.h"

#include "quic/connection_core.h"

namespace trellivo::quic {

Stream::Stream(std::shared_ptr<Connection_core> core, std::shared_ptr<Stream_state> state)
    : core_(std::move(core)), state_(std::move(state)) {}

std::int64_t Stream::id() const { return state_->id; }

framing::Stream_result<std::size_t> Stream::read(std::span<std::uint8_t> into) {
  return core_->read(*state_, into);
}

framing::Stream_result<std::size_t> Stream::write(std::span<const std::uint8_t> bytes) {
  return core_->write(*state_, bytes);
}

void Stream::close() { core_->close_stream(*state_); }

void Stream::reset(std::uint64_t code) { core_->reset_stream(*state_, code); }

Connection::Connection(std::shared_ptr<Connection_core> core, std::shared_ptr<void> driver)
    : core_(std::move(core)), driver_(std::move(driver)) {}

Connection::~Connection() {
  core_->close();
  driver_.reset();
}

Result<std::unique_ptr<Stream>> Connection::open_stream(Clock::time_point deadline) {
  auto s = core_->open_stream(deadline);
  if (!s) return std::unexpected(s.error());
  return std::make_unique<Stream>(core_, *s);
}

Result<std::unique_ptr<Stream>> Connection::accept_stream(Clock::time_point deadline) {
  auto s = core_->accept_stream(deadline);
  if (!s) return std::unexpected(s.error());
  return std::make_unique<Stream>(core_, *s);
}

void Connection::close() { core_->close(); }

void Connection::abandon() { core_->abandon(); }

std::optional<Error> Connection::error() const { return core_->error(); }

std::string Connection::alpn() const { return core_->alpn(); }

}  // namespace trellivo::quic
