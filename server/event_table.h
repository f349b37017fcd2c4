#pragma once
// The live table of received events (`events --follow`): one row per event as it arrives. Its
// texts come from clients, so they are made safe for a terminal before they are printed.
#include <cstddef>
#include <string>
#include <string_view>

#include "wire/TRVX/event.h"

namespace trellivo::server {

// `text` as one table cell of exactly `width` code points: control characters (C0, DEL, C1, which
// start terminal escape sequences) and bidirectional overrides dropped, each byte of invalid UTF-8
// shown as U+FFFD, a text too long cut at a code point boundary and ended with "~", the rest
// padded with spaces.
std::string terminal_cell(std::string_view text, std::size_t width);

std::string follow_header();
// Start in local time, length, application, document; one line with its line feed.
std::string follow_row(const TRVX::Event& e);

}  // namespace trellivo::server
