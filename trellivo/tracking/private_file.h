#pragma once
// Files that hold personal data (window titles): created readable by their owner only where the
// system has per-file permissions, and replaced atomically.
#include <cstdio>
#include <expected>
#include <string>

#include "trellivo/shell/error.h"

namespace trellivo {

// Opens for appending, creating the file when missing. Null with errno set on failure.
std::FILE* open_private_append(const std::string& path);

// Creates or truncates the file for writing. Null with errno set on failure.
std::FILE* open_private_truncate(const std::string& path);

// Writes the stream's buffer through to the disk.
std::expected<void, Error> flush_to_disk(std::FILE* file);

// Renames from over to, replacing to when it exists.
std::expected<void, Error> replace_file(const std::string& from, const std::string& to);

// Renames from to to; fails when to exists.
std::expected<void, Error> move_file(const std::string& from, const std::string& to);

}  // namespace trellivo
