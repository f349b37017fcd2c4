#pragma once
// What the reference server answers with, and the faults it can be told to commit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace trellivo::server {

// Streams in the order a client opens them; a stream's index is its id divided by 4.
enum class Stream_role { control = 0, apps = 1, docs = 2, favs = 3, notifs = 4, tasks = 5 };
inline constexpr int stream_count = 6;
const char* role_name(Stream_role role);

struct Faults {
  bool refuse = false;                        // answer every request with Id 0
  std::chrono::milliseconds reply_delay{0};   // before the session reply
  std::optional<int> close_stream;            // stream index to end...
  int close_after_frames = 0;                 // ...after this many frames from the server
  std::optional<int> empty_frame_stream;      // an empty frame before the first answer
  std::optional<int> malformed_frame_stream;  // a frame that does not decode
  std::optional<int> oversized_frame_stream;  // a frame longer than a receive buffer
  std::optional<std::chrono::milliseconds> drop_after;  // vanish without a word
};

struct Server_settings {
  std::string server_text;  // the Server field of an accepted session
  std::string lang = "en";
  std::uint64_t minimum_client_version = 0;
  std::uint64_t latest_client_version = 0;
  std::chrono::milliseconds push_period{500};  // how often new content is looked for
  Faults faults;
};

}  // namespace trellivo::server
