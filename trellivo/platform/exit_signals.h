#pragma once
// The system's requests to end the program (termination signals on Linux; console close,
// log-off and shut-down on Windows) call the handler once, on a thread of the adapter's.
#include <functional>

namespace trellivo {

void on_exit_request(std::function<void()> handler);

}  // namespace trellivo
