// Keeps activities in the local record on a data folder, one after another, and says "kept <n>"
// once the n-th is written; it goes on until it is killed.
#include <cstdio>
#include <string>

#include "base/logger.h"
#include "tests/record/record_fixture.h"

int main(int argc, char** argv) {
  namespace record = trellivo::record;
  namespace testing = trellivo::testing;
  using trellivo::logger;
  if (argc != 2) return 2;
  const std::string data_path = argv[1];
  const std::function<std::int64_t()> now = [] { return testing::t0; };
  record::Local_record kept(record::Local_record_ports{
      .log = logger(),
      .now = now,
      .open_store =
          [&] {
            return record::open_record_store(
                record::Record_place{.data_path = data_path, .now = now, .log = logger()});
          },
  });
  for (std::int64_t n = 1;; ++n) {
    kept.keep(testing::finished(testing::t0 + n * 10, 5, "window " + std::to_string(n)));
    if (!kept.flush(std::chrono::minutes(1))) return 3;
    std::printf("kept %lld\n", static_cast<long long>(n));
    std::fflush(stdout);
  }
}
