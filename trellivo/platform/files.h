#pragma once
// Files named by UTF-8 paths, with the system's error text ("open <path>: <reason>").
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "base/error.h"

namespace trellivo {

// fopen for a UTF-8 path (wide names on Windows); null with errno set on failure.
std::FILE* open_file(const std::string& path, const char* mode);

// The length of an open regular file; anything else (a directory) is an error with the
// system's text for it.
std::expected<std::uint64_t, Error> regular_file_size(std::FILE* file);

// Reads an open file from its start to its end, into a buffer sized from its length up front.
std::expected<std::vector<std::uint8_t>, Error> read_all(std::FILE* file);

std::expected<std::string, Error> read_whole_file(const std::string& path);

// Whether the path names a folder (a file of that name is not one).
bool is_folder(const std::string& path);

}  // namespace trellivo
