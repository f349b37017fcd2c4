// Loopback figures for the transport: dial to handshake-complete, first echo, small frames per
// second on one stream, and how often an idle connection wakes up.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framing/framing.h"
#include "quic/certificates.h"
#include "quic/dial.h"
#include "quic/listener.h"

namespace {

using namespace trellivo;
using namespace std::chrono_literals;

quic::Clock::time_point in(std::chrono::milliseconds d) { return quic::Clock::now() + d; }

struct Loopback {
  Loopback() {
    char pattern[] = "/tmp/trellivo-bench-XXXXXX";
    dir = mkdtemp(pattern);
    ca = {dir + "/ca.pem", dir + "/ca-key.pem"};
    const quic::Key_pair_files server{dir + "/server.pem", dir + "/server-key.pem"};
    (void)quic::create_ca(ca, "bench CA");
    (void)quic::issue_server_certificate(ca, {"localhost", "127.0.0.1"}, server);
    quic::Listen_options o;
    o.certificate_file = server.certificate;
    o.key_file = server.key;
    listener = std::move(*quic::Listener::listen("127.0.0.1:0", o));
    address = "127.0.0.1:" + std::to_string(listener->port());
  }
  ~Loopback() {
    listener.reset();
    std::filesystem::remove_all(dir);
  }
  quic::Dial_options options() const {
    quic::Dial_options o;
    o.extra_ca_file = ca.certificate;
    return o;
  }
  std::string dir;
  quic::Key_pair_files ca;
  std::unique_ptr<quic::Listener> listener;
  std::string address;
};

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_DialToHandshakeComplete(benchmark::State& state) {
  Loopback lo;
  const auto options = lo.options();
  (void)quic::dial(lo.address, "trvx", in(3000ms), options);  // loads the trust store once
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = quic::Clock::now();
    auto c = quic::dial(lo.address, "trvx", in(3000ms), options);
    samples.push_back(std::chrono::duration<double, std::milli>(quic::Clock::now() - t0).count());
    if (!c) state.SkipWithError(c.error().message().c_str());
    state.PauseTiming();
    c->reset();
    (void)lo.listener->accept(in(100ms));
    state.ResumeTiming();
  }
  state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_DialToHandshakeComplete)->Unit(benchmark::kMillisecond)->Iterations(50);

// Dial, open a stream, write 16 bytes and read them back. Arg: the initial RTT in ms on both
// ends (333 is ngtcp2's default).
void BM_FirstEcho(benchmark::State& state) {
  Loopback lo;
  auto options = lo.options();
  options.initial_rtt = std::chrono::milliseconds(state.range(0));
  (void)quic::dial(lo.address, "trvx", in(3000ms), options);
  (void)lo.listener->accept(in(100ms));
  std::vector<double> samples;
  for (auto _ : state) {
    std::thread server([&] {
      auto conn = lo.listener->accept(in(3000ms));
      auto s = (*conn)->accept_stream(in(3000ms));
      std::uint8_t buf[16];
      auto n = (*s)->read(buf);
      (void)(*s)->write(std::span(buf, *n));
      std::uint8_t end[1];
      (void)(*s)->read(end);
    });
    const auto t0 = quic::Clock::now();
    auto c = quic::dial(lo.address, "trvx", in(3000ms), options);
    auto s = (*c)->open_stream(in(1000ms));
    std::uint8_t buf[16] = {};
    (void)(*s)->write(buf);
    std::size_t have = 0;
    while (have < sizeof buf) have += *(*s)->read(std::span(buf + have, sizeof buf - have));
    samples.push_back(std::chrono::duration<double, std::milli>(quic::Clock::now() - t0).count());
    (*s)->close();
    server.join();
  }
  state.counters["median_ms"] = median_ms(samples);
}
BENCHMARK(BM_FirstEcho)->Arg(333)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(20);

// Frames of a 20-byte body written with the two-write frame writer and read with the framing reader.
void BM_SmallFramesOnOneStream(benchmark::State& state) {
  Loopback lo;
  auto c = quic::dial(lo.address, "trvx", in(3000ms), lo.options());
  auto server = lo.listener->accept(in(3000ms));
  auto out = (*c)->open_stream(in(1000ms));
  const std::vector<std::uint8_t> body(20, 0x5A);
  (void)framing::write_frame(**out, body);
  auto in_stream = (*server)->accept_stream(in(3000ms));
  std::atomic<std::int64_t> frames_read = 0;
  std::thread reader([&] {
    framing::Receive_buffer buffer{};
    std::size_t count = 0;
    std::vector<std::string> ignored;
    Line_writer sink([](std::string_view) {}, [] { return std::chrono::system_clock::time_point{}; });
    Logger log(sink);
    for (;;) {
      auto at = framing::read_next_object_from_stream(in_stream->get(), buffer, count, log, {});
      if (at.end == 0) return;
      count = framing::consume_frame(buffer, at.end, at.count);
      ++frames_read;
    }
  });
  std::int64_t frames = 0;
  const auto t0 = quic::Clock::now();
  for (auto _ : state) {
    (void)framing::write_frame(**out, body);
    ++frames;
  }
  (*out)->close();
  reader.join();
  // Counted until the reader has taken the last frame.
  const double seconds = std::chrono::duration<double>(quic::Clock::now() - t0).count();
  state.counters["frames_read_per_second"] = static_cast<double>(frames_read.load() - 1) / seconds;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SmallFramesOnOneStream)->UseRealTime()->MinTime(2.0);

// Voluntary context switches of every thread but the calling one: each is a wake-up.
long wakeups_of_other_threads() {
  long total = 0;
  const auto self = std::to_string(gettid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    if (entry.path().filename() == self) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
  }
  return total;
}

// Client and server transport threads of one idle connection. Args: keep-alive period and idle
// span in seconds; the counters give wake-ups per minute and per keep-alive.
void BM_IdleConnectionWakeups(benchmark::State& state) {
  Loopback lo;
  auto options = lo.options();
  options.keep_alive = std::chrono::seconds(state.range(0));
  const auto idle = std::chrono::seconds(state.range(1));
  for (auto _ : state) {
    auto c = quic::dial(lo.address, "trvx", in(3000ms), options);
    auto server = lo.listener->accept(in(3000ms));
    std::this_thread::sleep_for(1s);  // let the handshake's last acknowledgements settle
    const long before = wakeups_of_other_threads();
    std::this_thread::sleep_for(idle);
    const long woken = wakeups_of_other_threads() - before;
    const double minutes = std::chrono::duration<double>(idle).count() / 60;
    state.counters["wakeups_per_minute"] = static_cast<double>(woken) / minutes;
    state.counters["wakeups_per_keepalive"] =
        static_cast<double>(woken) / (std::chrono::duration<double>(idle).count() / static_cast<double>(state.range(0)));
  }
}
BENCHMARK(BM_IdleConnectionWakeups)->Args({60, 30})->Args({2, 20})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
