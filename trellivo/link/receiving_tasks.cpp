// The receiving tasks: one per stream while online. Each reads frames, decodes them and hands
// the records on; a stream that fails or sends what cannot be decoded takes the link offline.
#include "trellivo/link/server_link.h"

namespace trellivo::link {
namespace {

constexpr std::string_view serve_label = ". serve_counter: ";

// Decodes into the record given (fields a frame leaves out keep their values), then hands it on.
template <class Record, class Hand_on>
std::expected<void, std::string> decode_into(Record& record, std::span<const std::uint8_t> body, Hand_on hand_on) {
  if (const auto used = record.Unmarshal(body); !used) return std::unexpected(used.error().message());
  hand_on();
  return {};
}

}  // namespace

void Server_link::start_receiving_tasks(std::unique_ptr<framing::Receive_buffer> act_buffer, std::size_t act_count) {
  auto& menu = ports_.menu;
  auto event = std::make_shared<TRVX::Event>();
  auto apps_list = std::make_shared<TRVX::Apps_list>();
  auto notification = std::make_shared<TRVX::Notification>();
  auto project = std::make_shared<TRVX::Project>();
  const Receiver receivers[] = {
      {act, "serve_TRVS_udp", "Issue reading object from stream for TRVS update. Size=",
       "Issue decoding object from act stream", [event, &menu](std::span<const std::uint8_t> body) {
         return decode_into(*event, body, [&] {
           if (menu.update_working_on_menu) menu.update_working_on_menu(*event);
         });
       }},
      {apps, "serve_TRVS_apps", "Issue reading object from apps_stream for TRVS update. Size=",
       "Issue decoding object from apps_stream", [apps_list, &menu](std::span<const std::uint8_t> body) {
         return decode_into(*apps_list, body, [&] {
           if (menu.udpate_monitored_apps) menu.udpate_monitored_apps(*apps_list);
         });
       }},
      {docs, "serve_TRVS_docs", "Issue reading object from docs_stream for TRVS update. Size=",
       "Issue decoding object from docs_stream", [this](std::span<const std::uint8_t> body) {
         TRVX::Doc doc;
         return decode_into(doc, body, [&] {
           std::lock_guard lock(docs_mutex_);
           docs_by_id_[doc.Id] = std::move(doc);
         });
       }},
      {favs, "serve_TRVS_favs", "Issue reading object from favs_stream for TRVS update. Size=",
       "Issue decoding object from favs_stream", [&menu](std::span<const std::uint8_t> body) {
         // A new record per frame: the menu keeps it.
         TRVX::Favorite fav;
         return decode_into(fav, body, [&] {
           if (menu.add_fav) menu.add_fav(fav);
         });
       }},
      {notifs, "serve_TRVS_notifs", "Issue reading object from notifs_stream for TRVS update. Size=",
       "Issue decoding object from notifs_stream",
       [notification](std::span<const std::uint8_t> body) { return decode_into(*notification, body, [] {}); }},
      {tasks, "serve_TRVS_tasks", "Issue reading object from tasks_stream for TRVS update. Size=",
       "Issue decoding object from tasks_stream", [project, &menu](std::span<const std::uint8_t> body) {
         return decode_into(*project, body, [&] {
           if (menu.add_task) menu.add_task(*project);
         });
       }},
  };
  for (const auto& receiver : receivers) {
    auto buffer = receiver.slot == act ? std::move(act_buffer) : std::make_unique<framing::Receive_buffer>();
    const std::size_t count = receiver.slot == act ? act_count : 0;
    start_task(receiver.name, [this, receiver, stream = streams_[receiver.slot], buffer = std::shared_ptr<framing::Receive_buffer>(std::move(buffer)),
                count]() mutable {
      serve_TRVS(receiver, std::move(stream), buffer, count);
    });
  }
}

void Server_link::serve_TRVS(const Receiver& receiver, std::shared_ptr<framing::Byte_stream> stream,
                             std::shared_ptr<framing::Receive_buffer> buffer, std::size_t count) {
  Logger& log = ports_.log;
  count_task(receiver.name, serve_counter_mutex_, serve_counter_, serve_label, +1);
  for (;;) {
    const auto at = framing::read_next_object_from_stream(stream.get(), *buffer, count, log, [this] { start_disconnect(); });
    if (at.count == 0 || at.end == 0) {
      if (receiver.slot == favs && at.count == 0) log.Debug("Disconnecting fav stream");
      break;
    }
    if (at.end < framing::frame_prefix_size + 1) {
      log.Error(receiver.empty_frame, at.end);
      // The control stream carries the session's events: an empty frame there is a broken link.
      if (receiver.slot == act) {
        start_disconnect();
        break;
      }
      // Only the empty frame is passed over: what follows it in the buffer is the next frame.
      count = framing::consume_frame(*buffer, at.end, at.count);
      continue;
    }
    const auto handled = receiver.handle(std::span(*buffer).subspan(framing::frame_prefix_size, at.end - framing::frame_prefix_size));
    if (!handled) {
      // Not a reason to stop tracking: the stream is given up and the program reconnects afresh.
      log.Error(receiver.decode_failure, ": ", handled.error());
      stream->close();
      start_disconnect();
      break;
    }
    count = framing::consume_frame(*buffer, at.end, at.count);
  }
  count_task(receiver.name, serve_counter_mutex_, serve_counter_, serve_label, -1);
}

}  // namespace trellivo::link
