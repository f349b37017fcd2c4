#pragma once
// The files of one installation: the package the install step sits in (bin, data, www and the
// notifications' icon, as `cmake --install` lays them out) mirrored into the installation root,
// and removed again file by file, so that nothing the package did not bring is ever deleted.
#include <expected>
#include <filesystem>

#include "base/error.h"

namespace trellivo::install {

// Copies the package's parts into root, replacing older copies; files of the user's (such as
// the unsent activities in data) are left alone.
std::expected<void, Error> copy_package(const std::filesystem::path& package, const std::filesystem::path& root);

// Removes from root each file that the package holds, then the folders this leaves empty, root
// and its parent included. purge also removes root's data folder with everything in it.
std::expected<void, Error> remove_package(const std::filesystem::path& package, const std::filesystem::path& root,
                                          bool purge);

}  // namespace trellivo::install
