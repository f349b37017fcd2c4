#include "trellivo/platform/files.h"

#include <cerrno>
#include <cstring>

namespace trellivo {

// Sized from the file's length up front: a file of many thousands of records would otherwise be
// copied again and again as the buffer grows.
std::expected<std::vector<std::uint8_t>, Error> read_all(std::FILE* file) {
  // Only a regular file has a length to size by: a directory reports a huge one.
  const auto size = regular_file_size(file);
  if (!size) return std::unexpected(size.error());
  std::rewind(file);
  std::vector<std::uint8_t> content(static_cast<std::size_t>(*size));
  std::size_t filled = content.empty() ? 0 : std::fread(content.data(), 1, content.size(), file);
  // Read on only if the file grew after its length was taken.
  for (int next; filled == content.size() && (next = std::fgetc(file)) != EOF;) {
    content.resize(content.size() + 65536);
    content[filled++] = static_cast<std::uint8_t>(next);
    filled += std::fread(content.data() + filled, 1, content.size() - filled, file);
  }
  content.resize(filled);
  if (std::ferror(file)) return std::unexpected(Error(std::strerror(errno)));
  return content;
}

std::expected<std::string, Error> read_whole_file(const std::string& path) {
  std::FILE* f = open_file(path, "rb");
  if (!f) return std::unexpected(Error("open " + path + ": " + std::strerror(errno)));
  const auto content = read_all(f);
  std::fclose(f);
  if (!content) return std::unexpected(Error("read " + path + ": " + content.error().message()));
  return std::string(content->begin(), content->end());
}

}  // namespace trellivo
