// SPDX-License-Identifier: MIT
// Streams with scripted behaviour for the thread tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "streams/TVxStream.h"
#include "support/Wait.h"

namespace fonora::testing_streams {

// Reads from Source and appends writes to Sink. MaxPerCall limits each transfer (short
// transfers); Fail makes every transfer answer -1, with FailError as its reason. Counters are safe
// to read from another thread; Sink is copied under a lock.
class ScriptedStream : public TVxStream {
 public:
  explicit ScriptedStream(std::vector<uint8_t> source = {}) : fSource(std::move(source)) {}

  int32_t Read(const TVxMemBlock& Block) override {
    if (BeforeRead) BeforeRead();
    ++Reads;
    if (Fail) return Failed();
    int32_t n = std::min<int32_t>(
        {Block.Size, MaxPerCall, static_cast<int32_t>(fSource.size() - fReadPos)});
    if (n <= 0) return 0;
    std::memcpy(BlockPtr(Block), fSource.data() + fReadPos, static_cast<size_t>(n));
    fReadPos += static_cast<size_t>(n);
    return n;
  }

  int32_t Write(const TVxMemBlock& Block) override {
    if (BeforeWrite) BeforeWrite();
    ++Writes;
    if (Fail) return Failed();
    int32_t n = std::min(Block.Size, MaxPerCall.load());
    if (n <= 0) return 0;
    std::lock_guard g(fSinkLock);
    fSink.insert(fSink.end(), BlockPtr(Block), BlockPtr(Block) + n);
    return n;
  }

  std::vector<uint8_t> Sink() {
    std::lock_guard g(fSinkLock);
    return fSink;
  }
  size_t SinkSize() {
    std::lock_guard g(fSinkLock);
    return fSink.size();
  }

  TVxFormat* GetFormat() override {
    ++FormatCalls;
    return nullptr;
  }

  // Run on the transferring thread before each transfer (set before the stream is used).
  std::function<void()> BeforeRead, BeforeWrite;
  std::atomic<int> FormatCalls{0};
  std::atomic<int32_t> MaxPerCall{INT32_MAX};
  std::atomic<bool> Fail{false};
  std::atomic<int> FailError{0};
  std::atomic<int> Reads{0};
  std::atomic<int> Writes{0};

 private:
  int32_t Failed() {
    SetLastError(FailError);
    return -1;
  }
  std::vector<uint8_t> fSource;
  size_t fReadPos = 0;
  std::mutex fSinkLock;
  std::vector<uint8_t> fSink;
};

using test::WaitUntil;

// Bytes 0, 1, 2, ... wrapping at 251 (a prime, so that patterns do not line up with sizes).
inline std::vector<uint8_t> Pattern(size_t n, size_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((start + i) % 251);
  return v;
}

}  // namespace fonora::testing_streams
