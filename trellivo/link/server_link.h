#pragma once
// The link with the server: the session and its file, going online (`reconnect`), going offline
// by restarting the program (`disconnect`), and the six streams' sending and receiving tasks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "framing/framing.h"
#include "trellivo/link/dialer.h"
#include "trellivo/link/restart_pacing.h"
#include "trellivo/notify/notifier.h"
#include "trellivo/platform/process.h"
#include "trellivo/shell/bounded_queue.h"
#include "trellivo/shell/folders.h"
#include "trellivo/shell/translations.h"
#include "trellivo/tracking/durable_files.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/apps_list.h"
#include "wire/TRVX/doc.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/favorite.h"
#include "wire/TRVX/notification.h"
#include "wire/TRVX/project.h"
#include "wire/TRVX/session.h"

namespace trellivo::link {

// 1.3.1.10, four 16-bit parts, the first most significant.
inline constexpr std::uint64_t client_version = 0x100030001000A;
inline constexpr std::string_view client_type = "Windows";
inline constexpr std::chrono::seconds dial_limit{3};
// Not waited for without end: a server that accepts and then says nothing is a failed attempt.
inline constexpr std::chrono::seconds session_reply_limit{10};
inline constexpr std::chrono::seconds stream_open_limit{5};

struct Link_queues {
  Bounded_queue<QARTA::Window_info>& act_stream_writes;
  Bounded_queue<TRVX::Apps_list>& apps_stream_writes;
  Bounded_queue<TRVX::Doc>& docs_stream_writes;
  Bounded_queue<TRVX::Favorite>& favs_stream_writes;
  Bounded_queue<TRVX::Notification>& notifs_stream_writes;
  Bounded_queue<TRVX::Project>& tasks_stream_writes;
};

// What the link shows in the tray menu, and where received records go.
struct Link_menu {
  std::function<void(const std::string& title)> set_connected_title;  // the mConnected item
  std::function<void(bool enabled)> enable_online_items;              // mBefore, mNow, mTasks
  std::function<void()> rebuild_menu;
  std::function<void(const TRVX::Event&)> update_working_on_menu;
  std::function<void(const TRVX::Favorite&)> add_fav;
  std::function<void(const TRVX::Project&)> add_task;
  std::function<void(const TRVX::Apps_list&)> udpate_monitored_apps;
};

// The unsent-activity store, which holds every finished activity from the moment it is finished,
// numbered (in Id) in the order the activities finished: the order they are sent in, whatever the
// clock said when they started.
struct Link_store {
  // The kept activities numbered after `after`, not yet confirmed, in number order.
  std::function<std::vector<QARTA::Window_info>(std::uint64_t after)> unsent_after;
  // The server's watermark moved to `watermark` since the saved session: the kept activities up to
  // the first that started then are stored there. `durable`: the session file holds the watermark.
  std::function<void(std::int64_t watermark, bool durable)> confirm;
  // The control stream wrote this kept activity to the server.
  std::function<void(const QARTA::Window_info&)> written = {};
};

// How the link leaves the process: starts its own executable again and exits.
struct Link_process {
  std::function<std::expected<std::string, Error>()> executable_path;
  std::function<std::expected<void, Error>(const std::string& program, const std::vector<Env_var>& env)> start;
  // Ends the process through its lifecycle, so that the stop path runs; returns only in tests.
  std::function<void(int status)> exit;
};

struct Link_ports {
  Link_queues queues;
  Link_menu menu;
  Link_store store;
  Link_process process;
  Dialer& dialer;
  Notifier& notifier;
  Translations& translations;
  Logger& log;
  Line_writer& std_log;  // the standard line logger
  // The session's Last_act_update_tstp: the server's newest activity start, as last known.
  std::atomic<std::int64_t>& watermark;
  std::function<std::int64_t()> now_s;  // whole seconds since 1970-01-01 00:00 UTC
  Env get_env;
  std::string update_address;  // where the "Update" button of a notification leads
  // Runs a job on a task of its own without waiting; a detached thread when left empty.
  std::function<void(std::function<void()>)> start_task = {};
  std::function<void(std::chrono::seconds)> sleep = {};  // waits before a paced first dial
  std::function<void(std::string_view line)> print_line = {};  // the counters' bare lines
  std::chrono::milliseconds reply_limit = session_reply_limit;
  Durable_files& files = system_files();  // the session file's writes
};

// Where the installation is, known once start-up has resolved the folders.
struct Link_installation {
  std::string data_path;     // with a trailing separator
  std::string install_path;  // the notifications' icon is install_path + "/TRV.png"
  std::string hardware_id;
};

class Server_link {
 public:
  explicit Server_link(Link_ports ports);
  // Ends the sending tasks; the program itself never destroys its link.
  ~Server_link();
  Server_link(const Server_link&) = delete;
  Server_link& operator=(const Server_link&) = delete;

  // The six sending tasks, once, at initialisation.
  void start_sending_tasks();

  void set_installation(Link_installation installation);

  // Reads the session file: the language, and the watermark a reply is compared with. Does not
  // connect.
  void load_session();
  // Connects when the loaded session has an id; a process restarted too soon waits first.
  void connect_saved_session();

  // True when the link went online during this call.
  bool reconnect();
  // A reconnection on a task of its own, unless one is already under way.
  void request_reconnect();
  bool compare_client_version(const TRVX::Session& session);
  // Closes the streams and restarts the program; nothing happens while offline.
  void disconnect();
  // A task of the link threw: nothing smaller is sound, so the program restarts as after a
  // stream failure, online or not (the stop path keeps the activity in progress).
  void restart_after_fault();

  // For the front end, which writes the session's Server and Id just before it calls reconnect.
  std::string session_server() const;
  std::uint64_t session_id() const;
  void set_session_login(std::string server, std::uint64_t id);
  // The front end's listener is closed by disconnect before the program restarts.
  void set_listener_close(std::function<void()> close_listener);

  // Read by the menu for the web application's address.
  std::string target_server() const;
  bool is_offline() const { return is_offline_.load(); }
  int dial_attempts() const { return dial_attempts_.load(); }
  TRVX::Session session() const;
  std::map<std::uint64_t, TRVX::Doc> docs_by_id() const;
  const Restart_pacing& pacing() const { return pacing_; }

 private:
  enum Slot { act, apps, docs, favs, notifs, tasks, slot_count };

  struct Sender_texts {
    std::string_view name, writing, prefix_failure, body_failure;
  };
  struct Receiver {
    Slot slot;
    std::string_view name, empty_frame, decode_failure;
    // Decodes one frame's body and hands the record on; the error is the decoder's text.
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> handle;
  };

  template <class Record>
  void serve_stream_writes(Bounded_queue<Record>& queue, Slot slot, const Sender_texts& texts);
  void serve_act_stream_writes();
  bool write_activity(framing::Byte_stream& stream, const QARTA::Window_info& activity);
  void serve_TRVS(const Receiver& receiver, std::shared_ptr<framing::Byte_stream> stream,
                  std::shared_ptr<framing::Receive_buffer> buffer, std::size_t count);
  void start_receiving_tasks(std::unique_ptr<framing::Receive_buffer> act_buffer, std::size_t act_count);
  // True when the file holds these bytes afterwards.
  bool save_session_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
  bool go_online(std::unique_ptr<Server_connection> connection, std::unique_ptr<framing::Receive_buffer> buffer,
                 std::size_t count, std::unique_lock<std::shared_mutex>& lock);

  void title(std::string_view key);
  void set_lang_from(const TRVX::Session& session);
  void start_task(std::string_view name, std::function<void()> job);
  // `name`'s job with the outermost frame every task of the link has.
  std::function<void()> guarded(std::string_view name, std::function<void()> job);
  void go_offline_and_restart(bool even_offline);
  void start_disconnect();
  void count_task(std::string_view name, std::mutex& mutex, int& counter, std::string_view label, int change);
  bool sending_ended() const;

  Link_ports ports_;
  Restart_pacing pacing_;
  Link_installation installation_;
  std::string session_file_name_;

  // Held exclusively by reconnect and disconnect, shared by a sending task for one record.
  std::shared_mutex connecting_mutex_;
  std::atomic<bool> is_offline_{true};
  std::atomic<bool> is_disconnecting_{false};
  std::atomic<int> dial_attempts_{0};
  std::atomic<bool> reconnect_in_flight_{false};
  bool stopping_ = false;  // only the destructor sets it, under the exclusive lock

  // Written under the exclusive lock; a receiving task keeps its own handle.
  std::unique_ptr<Server_connection> connection_;
  std::array<std::shared_ptr<framing::Byte_stream>, slot_count> streams_;

  mutable std::mutex session_mutex_;
  TRVX::Session session_;
  // The session file's content as read or last written; only reconnect uses it.
  std::vector<std::uint8_t> saved_session_bytes_;
  std::string target_server_;
  std::function<void()> close_listener_;

  mutable std::mutex docs_mutex_;
  std::map<std::uint64_t, TRVX::Doc> docs_by_id_;

  std::mutex serve_counter_mutex_;
  int serve_counter_ = 0;
  std::mutex listeners_counter_mutex_;
  int listeners_counter_ = 0;

  std::vector<std::thread> sending_tasks_;
  // The number of the last activity written on the control stream; only its sending task uses it.
  std::uint64_t last_written_ = 0;
};

}  // namespace trellivo::link
