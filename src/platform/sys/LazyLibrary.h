// SPDX-License-Identifier: MIT
// Libraries opened at their first use. The codec libraries (FFmpeg, LAME), the PostgreSQL client
// library and PortAudio bring some hundred further libraries with them; loading them all at
// start costs a command tens of milliseconds, which a listing of an SQLite table, a look at a
// WAVE file or a playback of PCM never needs. Each is named once (TLazyLibrary, by the file name
// the system's loader knows it under) and each function of it that we call once
// (TLazyFunction, with the type of the function its header declares), in the one file of the
// subsystem that uses the library; calls look like calls of the library's own functions.
//
// Contract: the library is opened at the first call of any of its functions, once, whichever
// thread calls first; a function is looked up at its first call. A library or function that
// cannot be found raises Exception naming it and the loader's reason, at every call. A library
// stays open until the process ends (the system's loader keeps it too). Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace fonora {

class TLazyLibrary {
 public:
  // FileName: as the loader finds it (its SONAME, "libavcodec.so.59").
  constexpr explicit TLazyLibrary(const char* FileName) : fFileName(FileName) {}
  TLazyLibrary(const TLazyLibrary&) = delete;
  TLazyLibrary& operator=(const TLazyLibrary&) = delete;

  // The address of the function Name; raises when the library or the function is missing.
  void* Symbol(const char* Name);
  // Whether the library is open (the first call of one of its functions opened it).
  bool Loaded() const { return fHandle.load(std::memory_order_acquire) != nullptr; }
  const char* FileName() const { return fFileName; }

 private:
  void* Handle();
  const char* fFileName;
  std::atomic<void*> fHandle{nullptr};
  std::mutex fLock;
  std::string fFailure;  // why it could not be opened (kept: every later call says it again)
};

template <class F>
class TLazyFunction;

template <class R, class... A>
class TLazyFunction<R(A...)> {
 public:
  using Pointer = R (*)(A...);
  constexpr TLazyFunction(TLazyLibrary& Library, const char* Name)
      : fLibrary(Library), fName(Name) {}
  TLazyFunction(const TLazyFunction&) = delete;
  TLazyFunction& operator=(const TLazyFunction&) = delete;

  R operator()(A... Args) const { return Get()(Args...); }
  Pointer Get() const {
    Pointer p = fFunction.load(std::memory_order_acquire);
    if (p == nullptr) {
      p = reinterpret_cast<Pointer>(fLibrary.Symbol(fName));
      fFunction.store(p, std::memory_order_release);
    }
    return p;
  }

 private:
  TLazyLibrary& fLibrary;
  const char* fName;
  mutable std::atomic<Pointer> fFunction{nullptr};
};

}  // namespace fonora

// Declares, in the namespace it stands in, the lazily found function NAME of LIBRARY with the
// type the library's header gives ::NAME; code of that namespace (and those inside it) calling
// NAME(...) calls it. The header's attributes of the function (malloc, warn_unused_result) do
// not carry over to the call.
// NAME names the variable declared, which no parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FONORA_LAZY_FUNCTION(LIBRARY, NAME)                                                      \
  _Pragma("GCC diagnostic push")                                                                 \
      _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"") inline ::fonora::TLazyFunction< \
          decltype(::NAME)>                                                                      \
          NAME{LIBRARY, #NAME};                                                                  \
  _Pragma("GCC diagnostic pop") static_assert(true)
// NOLINTEND(bugprone-macro-parentheses)
