// A stand-in program for the browser test: the front end on its product port, with a session
// in memory whose `reconnect` accepts one known id.
//
// usage: frontend_test_host <www folder> <accepted session id>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/frontend/fake_session_port.h"

int main(int argc, char** argv) {
  using namespace trellivo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: frontend_test_host <www folder> <accepted session id>\n");
    return 2;
  }
  std::uint64_t accepted = 0;
  const std::string_view id_text = argv[2];
  std::from_chars(id_text.data(), id_text.data() + id_text.size(), accepted);
  testing::Fake_session_port fake(logger(), std::string(argv[1]));
  fake.on_reconnect([accepted](const Session_view& session) { return session.Id == accepted; });
  Frontend_ports ports = fake.ports();
  run_FE(ports, Frontend_limits{.on_listening = [](std::uint16_t port) {
                                  std::printf("listening on %u\n", static_cast<unsigned>(port));
                                  std::fflush(stdout);
                                }});
  return 0;
}
