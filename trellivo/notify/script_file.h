#pragma once
// The toast script's file: the temporary folder, writing it for its owner only, removing it.
#include <expected>
#include <string>

#include "base/error.h"

namespace trellivo {

// The user's temporary folder (Windows: GetTempPath; elsewhere $TMPDIR, else /tmp).
std::string temp_folder();

// Creates or replaces the file with the bytes, permission bits 0600; never follows a link.
std::expected<void, Error> write_private_file(const std::string& path, const std::string& bytes);

// Removes a file; a folder of that name is left alone. The result is not reported.
void remove_file_only(const std::string& path);

}  // namespace trellivo
