#pragma once
// The web application's files under `www_path`: safe path resolution, content types and dates.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

namespace trellivo {

using Http_request = boost::beast::http::request<boost::beast::http::string_body>;

// Why a request path does not name a file we serve.
enum class Path_refusal { bad_request, not_found };

// The request target's path ("?" and what follows dropped), percent-decoded exactly once; refused
// unless the decoded bytes are well-formed UTF-8.
std::expected<std::string, Path_refusal> decode_target_path(std::string_view target);

// The regular file a decoded path names below `root`; a directory stands for its index.html.
// Refuses text that is not well-formed UTF-8, "..", NUL, backslashes, drive letters and stream names, names Windows would rewrite,
// and any file whose real location (symbolic links followed) is not below `root`.
std::expected<std::filesystem::path, Path_refusal> resolve_static_path(const std::filesystem::path& root,
                                                                       std::string_view decoded_path);

std::string_view content_type_for(const std::filesystem::path& file);

// IMF-fixdate, as in "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::sys_seconds when);
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// The answer to a request for a static file: GET and HEAD only.
boost::beast::http::message_generator serve_static(const std::filesystem::path& root, const Http_request& request,
                                                   std::string_view decoded_path);

// A short plain-text answer with the given status.
boost::beast::http::message_generator plain_answer(const Http_request& request, boost::beast::http::status status,
                                                   std::string_view text);

// A path from UTF-8 text, the same on every platform.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace trellivo
