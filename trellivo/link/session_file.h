#pragma once
// Where the session is kept and which server it is used with.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "trellivo/shell/folders.h"

namespace trellivo::link {

// The server used when "TRV_server" is not set.
inline constexpr std::string_view default_server_host = "api.trellivo.com";

// The data folder followed by "session.bin", or by "session_" + TRV_server + ".bin" when that
// variable is set, so that each test server has its own session.
std::string session_file_name(const std::string& data_path, const Env& env);

// TRV_server ":" TRV_port when TRV_server is set (the port as it is, even empty); otherwise the
// default host on port 443.
std::string server_address(const Env& env);

// Replaces the session file as a whole: written beside it, flushed to the disk and renamed over
// it, readable by its owner only where the system has per-file permissions (it holds a credential).
std::expected<void, Error> write_session_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace trellivo::link
