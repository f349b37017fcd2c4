#pragma once
// Decoding of the probe's JSON line into a new Window_info.
#include <expected>
#include <string_view>

#include "base/error.h"
#include "wire/QARTA/window_info.h"

namespace trellivo {

// Keys match field names whatever their letter case; "Owner" holds the owner's object; unknown
// keys are ignored and missing ones leave their field empty. White space may follow the object;
// anything else, or text that is not one JSON object, is an error.
std::expected<QARTA::Window_info, Error> decode_window_info(std::string_view text);

}  // namespace trellivo
