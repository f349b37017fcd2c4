#pragma once
// Files named by UTF-8 paths, with the system's error text ("open <path>: <reason>").
#include <cstdio>
#include <expected>
#include <string>

#include "trellivo/shell/error.h"

namespace trellivo {

// fopen for a UTF-8 path (wide names on Windows); null with errno set on failure.
std::FILE* open_file(const std::string& path, const char* mode);

std::expected<std::string, Error> read_whole_file(const std::string& path);

}  // namespace trellivo
