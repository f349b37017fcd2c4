#include "trellivo/platform/files.h"
#include "trellivo/platform/wide_text.h"

namespace trellivo {

// Wide names: the per-user folder may hold characters outside the ANSI code page.
std::FILE* open_file(const std::string& path, const char* mode) {
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

}  // namespace trellivo
