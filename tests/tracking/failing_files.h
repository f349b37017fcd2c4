#pragma once
// The real file system with a fault switch: the Nth file operation (counting from 1) fails
// without touching the disk; write can also fail half-way, leaving part of its bytes behind, as
// a full disk does. Every operation is recorded by name.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trellivo/tracking/durable_files.h"

namespace trellivo::testing {

class Failing_files final : public Durable_files {
 public:
  explicit Failing_files(long fail_at = 0, bool partial_writes = false)
      : fail_at_(fail_at), partial_writes_(partial_writes) {}

  bool fired() const { return fired_; }
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  void clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
  }
  // Every operation of this kind fails ("replace", "create_new", ...) until heal().
  void break_operation(std::string kind) {
    std::lock_guard lock(mutex_);
    broken_ = std::move(kind);
  }
  void heal() {
    std::lock_guard lock(mutex_);
    broken_.clear();
  }

  std::expected<std::vector<std::uint8_t>, Read_failure> read(const std::string& path) override {
    if (fails("read")) return std::unexpected(Read_failure{true, injected()});
    return real().read(path);
  }
  std::expected<Opened_for_append, Error> open_append(const std::string& path) override {
    if (fails("open_append")) return std::unexpected(injected());
    auto opened = real().open_append(path);
    if (opened) opened->file = std::make_unique<File>(*this, std::move(opened->file));
    return opened;
  }
  std::expected<std::unique_ptr<Open_file>, Error> create_new(const std::string& path) override {
    if (fails("create_new")) return std::unexpected(injected());
    auto created = real().create_new(path);
    if (created && *created) *created = std::make_unique<File>(*this, std::move(*created));
    return created;
  }
  std::expected<void, Error> replace(const std::string& from, const std::string& to) override {
    if (fails("replace")) return std::unexpected(injected());
    return real().replace(from, to);
  }
  std::expected<void, Error> sync_folder(const std::string& folder) override {
    if (fails("sync_folder")) return std::unexpected(injected());
    return real().sync_folder(folder);
  }
  std::expected<void, Error> remove(const std::string& path) override {
    if (fails("remove")) return std::unexpected(injected());
    return real().remove(path);
  }
  std::expected<std::vector<std::string>, Error> list(const std::string& folder) override {
    if (fails("list")) return std::unexpected(injected());
    return real().list(folder);
  }

 private:
  class File final : public Open_file {
   public:
    File(Failing_files& owner, std::unique_ptr<Open_file> real) : owner_(owner), real_(std::move(real)) {}
    std::expected<std::uint64_t, Error> size() override {
      if (owner_.fails("size")) return std::unexpected(injected());
      return real_->size();
    }
    std::expected<void, Error> write(std::span<const std::uint8_t> bytes) override {
      if (owner_.fails("write")) {
        if (owner_.partial_writes_) (void)real_->write(bytes.first(bytes.size() / 2));
        return std::unexpected(injected());
      }
      return real_->write(bytes);
    }
    std::expected<void, Error> sync() override {
      if (owner_.fails("sync")) return std::unexpected(injected());
      return real_->sync();
    }
    std::expected<void, Error> truncate(std::uint64_t size) override {
      if (owner_.fails("truncate")) return std::unexpected(injected());
      return real_->truncate(size);
    }

   private:
    Failing_files& owner_;
    std::unique_ptr<Open_file> real_;
  };

  static Durable_files& real() { return system_files(); }
  static Error injected() { return Error("injected fault"); }

  bool fails(const char* operation) {
    std::lock_guard lock(mutex_);
    operations_.emplace_back(operation);
    if (++count_ != fail_at_ && operations_.back() != broken_) return false;
    fired_ = true;
    return true;
  }

  mutable std::mutex mutex_;
  long fail_at_;
  bool partial_writes_;
  long count_ = 0;
  bool fired_ = false;
  std::vector<std::string> operations_;
  std::string broken_;
};

}  // namespace trellivo::testing
