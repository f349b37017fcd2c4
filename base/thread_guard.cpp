#include "base/thread_guard.h"

#include <exception>
#include <string>

namespace trellivo {

bool run_guarded(Logger& log, std::string_view thread, const std::function<void()>& body,
                 const std::function<void()>& recover) {
  std::string failure;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  log.Error(std::string(thread), ": unexpected exception: ", failure);
  if (recover) {
    // The recovery is the last word: if it throws as well there is nothing left to try here.
    try {
      recover();
    } catch (...) {
      log.Error(std::string(thread), ": recovery failed");
    }
  }
  return false;
}

}  // namespace trellivo
