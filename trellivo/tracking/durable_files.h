#pragma once
// The unsent-activity store's file operations, one call each: the store decides what is durable
// and when, and tests can make any single operation fail. Files that hold personal data (window
// titles) are created readable by their owner only where the system has per-file permissions.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace trellivo {

// An open file for writing; closed when destroyed.
class Open_file {
 public:
  virtual ~Open_file() = default;
  virtual std::expected<std::uint64_t, Error> size() = 0;
  // Writes all the bytes (at the end for a file opened for appending).
  virtual std::expected<void, Error> write(std::span<const std::uint8_t> bytes) = 0;
  // Makes what was written durable.
  virtual std::expected<void, Error> sync() = 0;
  virtual std::expected<void, Error> truncate(std::uint64_t size) = 0;
};

struct Read_failure {
  bool opened;  // false: the file could not be opened; true: it opened but could not be read
  Error error;
};

struct Opened_for_append {
  std::unique_ptr<Open_file> file;
  bool created;  // the file did not exist before
};

class Durable_files {
 public:
  virtual ~Durable_files() = default;

  // The whole content of a regular file; a directory is a read failure.
  virtual std::expected<std::vector<std::uint8_t>, Read_failure> read(const std::string& path) = 0;
  // Opens for appending, creating the file when missing.
  virtual std::expected<Opened_for_append, Error> open_append(const std::string& path) = 0;
  // Creates a file that does not exist yet; null when the name is taken.
  virtual std::expected<std::unique_ptr<Open_file>, Error> create_new(const std::string& path) = 0;
  // Renames from over to, replacing it (written through on Windows).
  virtual std::expected<void, Error> replace(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries durable: a file created or renamed in it survives a power cut.
  virtual std::expected<void, Error> sync_folder(const std::string& folder) = 0;
  virtual std::expected<void, Error> remove(const std::string& path) = 0;
  // The names of the regular files in the folder.
  virtual std::expected<std::vector<std::string>, Error> list(const std::string& folder) = 0;
};

// The real file system.
Durable_files& system_files();

}  // namespace trellivo
