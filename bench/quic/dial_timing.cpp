// Whole-process dial timings against the reference server, for builds without Google Benchmark
// (the Windows build under Wine): the first dial of the process, then warm dials, then what
// loading the system trust store alone costs, and how late the I/O thread's 1 ms timer fires.
// Run through tests/quic/with_reference_servers.
#include <gnutls/gnutls.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quic/connection_core.h"
#include "quic/dial.h"
#include "quic/tls.h"
#include "quic/udp_poller.h"

namespace {

using namespace trellivo;
using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double dial_ms(const std::string& address, const quic::Dial_options& options) {
  const auto t0 = quic::Clock::now();
  auto c = quic::dial(address, "trvx", quic::Clock::now() + 3000ms, options);
  const double ms = Ms(quic::Clock::now() - t0).count();
  if (!c) {
    std::fprintf(stderr, "dial failed: %s\n", c.error().message().c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = std::getenv("TRELLIVO_TEST_SERVER");
  const char* ca_file = std::getenv("TRELLIVO_TEST_CA_FILE");
  if (!address || !ca_file) {
    std::fprintf(stderr, "run through tests/quic/with_reference_servers\n");
    return 2;
  }
  const int warm = argc > 1 ? std::atoi(argv[1]) : 50;
  quic::Dial_options options;
  options.extra_ca_file = ca_file;

  std::printf("first dial of the process: %.1f ms\n", dial_ms(address, options));
  std::vector<double> samples;
  for (int i = 0; i < warm; ++i) samples.push_back(dial_ms(address, options));
  std::printf("warm dials: median %.1f ms, min %.1f ms, max %.1f ms (%d dials)\n", median(samples),
              *std::min_element(samples.begin(), samples.end()), *std::max_element(samples.begin(), samples.end()),
              warm);

  // The part of the first dial that loading the system store takes.
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_certificate_allocate_credentials(&cred);
  const auto t0 = quic::Clock::now();
  const int count = gnutls_certificate_set_x509_system_trust(cred);
  std::printf("system trust store: %d certificates in %.1f ms\n", count, Ms(quic::Clock::now() - t0).count());
  gnutls_certificate_free_credentials(cred);

  // The wait the I/O thread makes for ngtcp2's next timer (acknowledgement delays, pacing).
  auto poller = quic::Udp_poller::bind_to(*quic::resolve_udp({"127.0.0.1", "0"}));
  std::vector<double> waits;
  for (int i = 0; i < 200; ++i) {
    const auto t = quic::Clock::now();
    poller->wait(quic::timestamp_of(t + 1ms));
    waits.push_back(Ms(quic::Clock::now() - t).count());
  }
  std::printf("poller wait for a 1 ms timer: median %.2f ms, max %.2f ms (200 waits)\n", median(waits),
              *std::max_element(waits.begin(), waits.end()));
  return 0;
}
