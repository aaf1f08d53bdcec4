// SPDX-License-Identifier: MIT
// Test streams and conversion chains for the codec layer: a memory stream that reports a
// wave format (and can be told to fail), and chains of conversion streams built along a
// conversion path the way recording and playback chains are.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "codec/TVxACMConversionStream.h"
#include "codec/UVxACM.h"
#include "riff/UVxWaveStream.h"

namespace fonora::testkit {

// Bytes in memory with a wave format. Reads hand out at most ReadChunk bytes at a time;
// a read or write after FailAfter successful calls fails (-1).
class TFormatMemStream : public TVxStream {
 public:
  explicit TFormatMemStream(TVxWaveFormat* Format, std::vector<uint8_t> Bytes = {})
      : fFormat(TVxWaveStreamFormat::CreateFrom(Format)), Bytes(std::move(Bytes)) {}
  TVxFormat* GetFormat() override { return fFormat.get(); }
  int32_t Read(const TVxMemBlock& Block) override {
    ++Reads;
    if (FailAfter >= 0 && Reads + Writes > FailAfter) return -1;
    size_t n = std::min<size_t>(
        {size_t(std::max(Block.Size, 0)), Bytes.size() - ReadPos, size_t(ReadChunk)});
    std::copy_n(Bytes.begin() + ReadPos, n, BlockPtr(Block));
    ReadPos += n;
    return int32_t(n);
  }
  int32_t Write(const TVxMemBlock& Block) override {
    ++Writes;
    if (FailAfter >= 0 && Reads + Writes > FailAfter) return -1;
    if (ShortWrites) return Block.Size / 2;
    Bytes.insert(Bytes.end(), BlockPtr(Block), BlockPtr(Block) + Block.Size);
    return Block.Size;
  }

  std::unique_ptr<TVxWaveStreamFormat> fFormat;
  std::vector<uint8_t> Bytes;
  size_t ReadPos = 0;
  int ReadChunk = 1 << 30;
  int FailAfter = -1;
  bool ShortWrites = false;
  int Reads = 0, Writes = 0;
};

constexpr TVxACMStreamOptions kNonRealtime = StreamOptionBit(asoNonRealtime);

// Writing-side chain from Source into Sink (whose format ends the path). Streams are listed
// from the sink end; destroy from the back (the device end) to the front.
inline std::vector<std::unique_ptr<TVxACMConversionStream>> WriteChain(TVxWaveFormat* Source,
                                                                       TVxStream* Sink) {
  std::vector<std::unique_ptr<TVxACMConversionStream>> chain;
  TVxWaveFormat* target = TVxWaveStreamFormat::FormatOf(Sink)->WaveFormat();
  auto path = HVxACMFormat::FindConversionPath(Source, target);
  if (!path) return chain;
  TVxStream* inner = Sink;
  for (int32_t i = path->Count() - 1; i >= 0; --i) {
    TVxWaveFormat* from = i == 0 ? Source : path->Formats(i - 1);
    auto w = TVxACMConversionStream::CreateWriter(from, inner, kNonRealtime);
    if (!w) return {};
    inner = w.get();
    chain.push_back(std::move(w));
  }
  return chain;
}

inline void DestroyChain(std::vector<std::unique_ptr<TVxACMConversionStream>>& chain) {
  while (!chain.empty()) chain.pop_back();
}

// Reading-side chain from Source's format to Target, outermost last.
inline std::vector<std::unique_ptr<TVxACMConversionStream>> ReadChain(TVxStream* Source,
                                                                      TVxWaveFormat* Target) {
  std::vector<std::unique_ptr<TVxACMConversionStream>> chain;
  TVxWaveFormat* from = TVxWaveStreamFormat::FormatOf(Source)->WaveFormat();
  auto path = HVxACMFormat::FindConversionPath(from, Target);
  if (!path) return chain;
  TVxStream* inner = Source;
  for (int32_t i = 0; i < path->Count(); ++i) {
    auto r = TVxACMConversionStream::CreateReader(inner, path->Formats(i), kNonRealtime);
    if (!r) return {};
    inner = r.get();
    chain.push_back(std::move(r));
  }
  return chain;
}

// Everything a stream delivers, read in pieces of the given size; false on -1.
inline bool ReadAll(TVxStream* S, std::vector<uint8_t>& out, int32_t piece = 3000) {
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  for (;;) {
    int32_t n = S->Read(MakeMemBlockAt(buf.data(), piece));
    if (n < 0) return false;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (n < piece) return true;
  }
}

// Writes everything in pieces of the given size; false on -1 or a short write.
inline bool WriteAll(TVxStream* S, const std::vector<uint8_t>& in, int32_t piece = 3000) {
  for (size_t pos = 0; pos < in.size();) {
    int32_t n = int32_t(std::min<size_t>(size_t(piece), in.size() - pos));
    if (S->Write(MakeMemBlockAt(in.data() + pos, n)) != n) return false;
    pos += size_t(n);
  }
  return true;
}

}  // namespace fonora::testkit
