#include "trellivo/platform/files.h"

namespace trellivo {

std::FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace trellivo
