// Encode and decode of typical records, each beside protobuf on the same fields and values.
// Every benchmark reports its heap allocations per iteration ("allocs").

#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "records.pb.h"
#include "wire/QARTA/window_info.h"
#include "wire/TRVX/event.h"
#include "wire/TRVX/session.h"

namespace {
std::size_t allocations = 0;
}  // namespace

// Counting replacement of the global allocation functions (GCC mistakes the pairing below for
// a mismatch).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::string title = "Quarterly report - final draft (3).docx - Word - Contoso Ltd";  // 60 bytes
const std::string path = "/Device/HarddiskVolume3/Program Files/Microsoft Office/root/WINWORD.EXE";
const std::string document = "Quarterly report - final draft (3).docx";
const std::string url = "C:/Users/someone/Documents/Reports/Quarterly report - final draft (3).docx";

QARTA::Window_info colfer_window() {
  return {.Timestamp = 1718000000,
          .Duration = 42,
          .Title = title,
          .Curated_title = document,
          .Doc = document,
          .URL = url,
          .Owner = QARTA::App_info{.Name = "Word", .Path = path, .Pid = 4312},
          .App_cat_nb = 8,
          .Is_monitored = true};
}

wire_bench::WindowInfo proto_window() {
  wire_bench::WindowInfo m;
  m.set_timestamp(1718000000);
  m.set_duration(42);
  m.set_title(title);
  m.set_curated_title(document);
  m.set_doc(document);
  m.set_url(url);
  auto* owner = m.mutable_owner();
  owner->set_name("Word");
  owner->set_path(path);
  owner->set_pid(4312);
  m.set_app_cat_nb(8);
  m.set_is_monitored(true);
  return m;
}

TRVX::Event colfer_event() {
  return {.Timestamp_s = 1718000000,
          .Duration_s = 42,
          .End_s = 1718000042,
          .Object_type = 3,
          .App_cat_nb = 8,
          .App_name = "Word",
          .URL = url,
          .Doc_name = document};
}

wire_bench::Event proto_event() {
  wire_bench::Event m;
  m.set_timestamp_s(1718000000);
  m.set_duration_s(42);
  m.set_end_s(1718000042);
  m.set_object_type(3);
  m.set_app_cat_nb(8);
  m.set_app_name("Word");
  m.set_url(url);
  m.set_doc_name(document);
  return m;
}

constexpr int ap_list_size = 20;

TRVX::Session colfer_session() {
  TRVX::Session s{.Id = 123456789,
                  .Server = "server.trellivo.example:443",
                  .Subs_id = 4242,
                  .Account_id = 98765,
                  .Minimum_client_version = 0x0001000000000000,
                  .Latest_client_version = 0x000100030001000A,
                  .Last_act_update_tstp = 1718000000,
                  .Last_p_a_r_update_tstp = 1717990000,
                  .Device_id = 31337,
                  .Lang = "en"};
  for (int i = 0; i < ap_list_size; ++i) {
    s.Ap_list.push_back(TRVX::Ap_list_entry{.Name = "Spreadsheet",
                                            .Name_plural = "Spreadsheets",
                                            .Cat_idx = static_cast<std::uint16_t>(i),
                                            .Visibility = 1,
                                            .Feminine = static_cast<std::uint16_t>(i % 2),
                                            .Min_quality = 0.75f,
                                            .Extrapolation_rule = 2});
  }
  return s;
}

wire_bench::Session proto_session() {
  wire_bench::Session m;
  m.set_id(123456789);
  m.set_server("server.trellivo.example:443");
  m.set_subs_id(4242);
  m.set_account_id(98765);
  m.set_minimum_client_version(0x0001000000000000);
  m.set_latest_client_version(0x000100030001000A);
  m.set_last_act_update_tstp(1718000000);
  m.set_last_p_a_r_update_tstp(1717990000);
  m.set_device_id(31337);
  m.set_lang("en");
  for (int i = 0; i < ap_list_size; ++i) {
    auto* e = m.add_ap_list();
    e->set_name("Spreadsheet");
    e->set_name_plural("Spreadsheets");
    e->set_cat_idx(static_cast<std::uint32_t>(i));
    e->set_visibility(1);
    e->set_feminine(static_cast<std::uint32_t>(i % 2));
    e->set_min_quality(0.75f);
    e->set_extrapolation_rule(2);
  }
  return m;
}

struct Allocation_meter {
  std::size_t start = allocations;
  void report(benchmark::State& state) const {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations - start), benchmark::Counter::kAvgIterations);
  }
};

// Encoding into a buffer the caller keeps: length, then the bytes.
template <class R>
void colfer_encode(benchmark::State& state, R record) {
  std::vector<std::uint8_t> buf(*record.MarshalLen());
  Allocation_meter meter;
  for (auto _ : state) {
    auto len = record.MarshalLen();
    benchmark::DoNotOptimize(record.MarshalTo(std::span(buf).first(*len)));
    benchmark::ClobberMemory();
  }
  meter.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

template <class M>
void proto_encode(benchmark::State& state, M message) {
  std::vector<std::uint8_t> buf(message.ByteSizeLong());
  Allocation_meter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(message.SerializeToArray(buf.data(), static_cast<int>(buf.size())));
    benchmark::ClobberMemory();
  }
  meter.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}

// Encoding into a new buffer of its own.
template <class R>
void colfer_encode_new(benchmark::State& state, R record) {
  Allocation_meter meter;
  for (auto _ : state) benchmark::DoNotOptimize(record.MarshalBinary());
  meter.report(state);
}

template <class M>
void proto_encode_new(benchmark::State& state, M message) {
  Allocation_meter meter;
  for (auto _ : state) benchmark::DoNotOptimize(message.SerializeAsString());
  meter.report(state);
}

// Decoding into a fresh record each time, as a stream reader does.
template <class R>
void colfer_decode(benchmark::State& state, R record) {
  const auto bytes = *record.MarshalBinary();
  Allocation_meter meter;
  for (auto _ : state) {
    R decoded;
    benchmark::DoNotOptimize(decoded.Unmarshal(bytes));
    benchmark::DoNotOptimize(decoded);
  }
  meter.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <class M>
void proto_decode(benchmark::State& state, M message) {
  const std::string bytes = message.SerializeAsString();
  Allocation_meter meter;
  for (auto _ : state) {
    M decoded;
    benchmark::DoNotOptimize(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    benchmark::DoNotOptimize(decoded);
  }
  meter.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

template <class R, class M>
void register_pair(const std::string& name, R record, M message) {
  benchmark::RegisterBenchmark((name + "/encode/colfer").c_str(), colfer_encode<R>, record);
  benchmark::RegisterBenchmark((name + "/encode/protobuf").c_str(), proto_encode<M>, message);
  benchmark::RegisterBenchmark((name + "/encode_new_buffer/colfer").c_str(), colfer_encode_new<R>, record);
  benchmark::RegisterBenchmark((name + "/encode_new_buffer/protobuf").c_str(), proto_encode_new<M>, message);
  benchmark::RegisterBenchmark((name + "/decode/colfer").c_str(), colfer_decode<R>, record);
  benchmark::RegisterBenchmark((name + "/decode/protobuf").c_str(), proto_decode<M>, message);
}

}  // namespace

int main(int argc, char** argv) {
  register_pair("Window_info", colfer_window(), proto_window());
  register_pair("Event", colfer_event(), proto_event());
  register_pair("Session_20_Ap_list", colfer_session(), proto_session());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
