#pragma once
// The one message a page sends on "/ws" and the program's answer: "<server>/<session id>", where
// id 0 asks for the program's session and any other id hands a session over.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "trellivo/frontend/frontend.h"

namespace trellivo {

// The decimal text of the last update's timestamp: the answer to a successful hand-over.
inline constexpr std::int64_t last_update_timestamp = 0;

// An unsigned 64-bit decimal number: digits only, nothing else.
std::expected<std::uint64_t, Error> parse_session_id(std::string_view text);

// Logs as the exchange goes and returns the answer to send, if any. May block in `reconnect`.
std::optional<std::string> answer_session_message(std::string_view message, const Frontend_ports& ports);

// The message's bytes for a log line: control bytes and backslashes escaped, so a page cannot
// forge or restyle lines.
std::string printable_bytes(std::string_view bytes);

}  // namespace trellivo
