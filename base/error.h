#pragma once
// The error value passed between modules: its text is what gets logged after a fixed text.
#include <string>
#include <utility>

namespace trellivo {

struct Error {
  std::string text;

  explicit Error(std::string t) : text(std::move(t)) {}
  const std::string& message() const { return text; }
};

}  // namespace trellivo
