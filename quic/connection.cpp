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

void Connection::set_events(std::shared_ptr<Connection_events> events) { core_->set_events(std::move(events)); }

Stream_take Connection::take(std::int64_t stream_id, std::vector<std::uint8_t>& into) {
  return core_->take(stream_id, into);
}

Result<void> Connection::send(std::int64_t stream_id, std::span<const std::uint8_t> bytes) {
  return core_->send(stream_id, bytes);
}

Result<std::int64_t> Connection::open_stream_now() { return core_->open_stream_now(); }

void Connection::close_stream(std::int64_t stream_id) { core_->close_stream(stream_id); }

void Connection::reset_stream(std::int64_t stream_id, std::uint64_t code) { core_->reset_stream(stream_id, code); }

}  // namespace trellivo::quic
