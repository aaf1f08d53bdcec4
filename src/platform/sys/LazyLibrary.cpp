// SPDX-License-Identifier: MIT
// Libraries opened at their first use: dlopen under a lock, once; dlsym per function.
#include "platform/sys/LazyLibrary.h"

#include <dlfcn.h>

#include "platform/rtl/SysUtils.h"

namespace fonora {

void* TLazyLibrary::Handle() {
  if (void* h = fHandle.load(std::memory_order_acquire)) return h;
  std::lock_guard<std::mutex> lock(fLock);
  if (void* h = fHandle.load(std::memory_order_relaxed)) return h;
  if (fFailure.empty()) {
    // Local: the library's symbols serve the calls made through this handle only.
    if (void* h = ::dlopen(fFileName, RTLD_NOW | RTLD_LOCAL)) {
      fHandle.store(h, std::memory_order_release);
      return h;
    }
    const char* why = ::dlerror();
    fFailure = why ? why : "not found";
  }
  throw Exception(Format("The library %s cannot be loaded", fFileName), fFailure);
}

void* TLazyLibrary::Symbol(const char* Name) {
  void* h = Handle();
  ::dlerror();
  if (void* p = ::dlsym(h, Name)) return p;
  const char* why = ::dlerror();
  throw Exception(Format("The library %s has no function %s", fFileName, Name),
                  why ? why : "not found");
}

}  // namespace fonora
