#include "trellivo/platform/window_feed.h"

namespace trellivo {

// The probe asks Windows itself.
std::expected<std::unique_ptr<Window_feed>, Error> start_window_feed() { return nullptr; }

}  // namespace trellivo
