#pragma once
// Outcome of the wire operations: a value, or an error that says what went wrong and where.
// (No std::expected: the fuzz build's standard library does not have it.)

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wire {

// Each record group has its own limits and its own error kinds; EndOfData is shared.
enum class Group : std::uint8_t { QARTA, TRVX };

enum class ErrorKind : std::uint8_t {
  ColferMax,    // a limit was exceeded
  ColferError,  // an unexpected header byte
  ColferTail,   // bytes follow a complete record (QARTA only)
  EndOfData,    // the data ended before the record was complete
};

class Error {
 public:
  static Error colfer_max(Group group, std::string message) {
    return Error(group, ErrorKind::ColferMax, 0, std::move(message));
  }
  static Error colfer_error(Group group, std::int64_t offset) {
    return Error(group, ErrorKind::ColferError, offset, {});
  }
  static Error colfer_tail(Group group, std::int64_t offset) {
    return Error(group, ErrorKind::ColferTail, offset, {});
  }
  static Error end_of_data(Group group) { return Error(group, ErrorKind::EndOfData, 0, {}); }

  ErrorKind kind() const { return kind_; }
  // The group of the record whose operation failed (EndOfData is the same for both groups).
  Group group() const { return group_; }
  // Offset of the offending byte for ColferError and ColferTail; 0 otherwise.
  std::int64_t offset() const { return offset_; }
  bool is_end_of_data() const { return kind_ == ErrorKind::EndOfData; }
  std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Group group, ErrorKind kind, std::int64_t offset, std::string text)
      : group_(group), kind_(kind), offset_(offset), text_(std::move(text)) {}

  Group group_;
  ErrorKind kind_;
  std::int64_t offset_;
  std::string text_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Asking for the value of a failed result is a programming fault: it stops the process.
  T& value() & { return checked(*this), *std::get_if<0>(&state_); }
  const T& value() const& { return checked(*this), *std::get_if<0>(&state_); }
  T&& value() && { return checked(*this), std::move(*std::get_if<0>(&state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only for a failed result.
  const Error& error() const {
    if (has_value()) std::abort();
    return *std::get_if<1>(&state_);
  }

 private:
  static void checked(const Result& r) {
    if (!r.has_value()) std::abort();
  }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (error_) std::abort();
  }
  void operator*() const { value(); }
  const Error& error() const {
    if (!error_) std::abort();
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

}  // namespace wire
