/*
 * Builds the attribute list that limits a child process's inheritance: the given handles are
 * filtered, storage is sized as Windows reports, one handle-list attribute is filled, and startup
 * points at it.
 */
#include "trellivo/platform/inherited_handles_win.h"

#include <algorithm>

namespace trellivo {

Inherited_handles::Inherited_handles(std::initializer_list<HANDLE> handles) {
  startup.StartupInfo.cb = sizeof startup;
  for (HANDLE h : handles) {
    DWORD info = 0;
    if (!h || h == INVALID_HANDLE_VALUE || !GetHandleInformation(h, &info) || !(info & HANDLE_FLAG_INHERIT)) continue;
    if (std::find(handles_.begin(), handles_.end(), h) == handles_.end()) handles_.push_back(h);
  }
  // An empty list is refused by CreateProcess: with nothing to hand over, nothing is inherited.
  if (handles_.empty()) return;
  SIZE_T size = 0;
  // A first call with no buffer only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage_.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                 handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    return;
  }
  // list_ is set only after both calls succeed, so flags() and the destructor see a complete list.
  list_ = list;
  startup.lpAttributeList = list_;
}

Inherited_handles::~Inherited_handles() {
  if (list_) DeleteProcThreadAttributeList(list_);
}

}  // namespace trellivo
