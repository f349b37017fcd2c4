#pragma once
// One running program per installation: a lock on a file in the data folder, held until the
// process ends (the system releases it even when the process is killed). Children started by
// the program do not inherit it.
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace trellivo {

class Folder_lock {
 public:
  virtual ~Folder_lock() = default;  // releases the lock
};

// Takes the folder's lock without waiting: null when another process holds it, an error when
// the lock file cannot be opened or created.
std::expected<std::unique_ptr<Folder_lock>, Error> try_lock_folder(const std::string& folder);

}  // namespace trellivo
