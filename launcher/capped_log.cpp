#include "launcher/capped_log.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace trellivo::launcher {

namespace fs = std::filesystem;

namespace {

// UTF-8 on every platform: a user's folder name need not fit the Windows code page.
// (A Windows name that is no valid UTF-16 cannot be converted: shown as a question mark.)
std::string shown(const fs::path& path) {
  try {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    return "?";
  }
}

}  // namespace

Capped_log::Capped_log(fs::path file, std::uintmax_t cap) : file_(std::move(file)), cap_(cap) {}

std::expected<void, Error> Capped_log::open(std::ios::openmode mode) {
  out_.clear();
  out_.open(file_, std::ios::binary | mode);
  if (!out_.is_open()) return std::unexpected(Error("cannot open " + shown(file_)));
  std::error_code ec;
  const auto size = fs::file_size(file_, ec);
  size_ = ec ? 0 : size;
  return {};
}

std::expected<void, Error> Capped_log::rotate() {
  out_.close();
  fs::path older = file_;
  older += ".1";
  std::error_code ec;
  fs::rename(file_, older, ec);
  if (ec) {
    // Windows refuses to replace a file someone has open; start afresh rather than pass the cap.
    const std::string why = ec.message();
    if (auto opened = open(std::ios::trunc); !opened) return opened;
    const std::string note = "(the older log could not be kept as " + shown(older.filename()) + ": " + why + ")\n";
    out_.write(note.data(), static_cast<std::streamsize>(note.size()));
    size_ += note.size();
    return {};
  }
  return open(std::ios::trunc);
}

std::expected<void, Error> Capped_log::write(std::string_view bytes) {
  if (!out_.is_open()) {
    if (auto opened = open(std::ios::app); !opened) return opened;
  }
  if (size_ > 0 && size_ + bytes.size() > cap_) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  if (!out_) {
    // Reopened on the next write, which then learns the file's true size.
    out_.close();
    return std::unexpected(Error("cannot write to " + shown(file_)));
  }
  size_ += bytes.size();
  return {};
}

}  // namespace trellivo::launcher
