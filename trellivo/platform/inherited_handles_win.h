#pragma once
// Starting a program that inherits exactly the handles named for it. Without such a list a child
// receives every inheritable handle of this process: pipes of other runs in flight, files, the
// instance lock, which it could hold open long after it should have ended.
#include <windows.h>

#include <initializer_list>
#include <vector>

namespace trellivo {

class Inherited_handles {
 public:
  // Nulls, invalid values, duplicates and handles not marked inheritable are left out.
  explicit Inherited_handles(std::initializer_list<HANDLE> handles);
  ~Inherited_handles();
  Inherited_handles(const Inherited_handles&) = delete;
  Inherited_handles& operator=(const Inherited_handles&) = delete;

  // For CreateProcess: whether to inherit at all, the extra creation flag, and the startup
  // information to pass (startup.StartupInfo is the caller's to fill, cb excepted).
  // Should the list itself fail to be made, the child inherits as it did without one rather
  // than lose its standard streams.
  BOOL inherit() const { return !handles_.empty(); }
  DWORD flags() const { return list_ ? EXTENDED_STARTUPINFO_PRESENT : 0; }
  STARTUPINFOEXW startup{};

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace trellivo
