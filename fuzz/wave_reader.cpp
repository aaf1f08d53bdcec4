// SPDX-License-Identifier: MIT
// The WAVE reader on arbitrary bytes in memory: opening, the format, reading all data, seeking
// inside it and finishing must neither crash nor read out of bounds nor run without end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

using namespace fonora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  TVxMemoryStream bytes;
  bytes.MemoryStream()->Write(Data, static_cast<int32_t>(Size));
  bytes.MemoryStream()->SetPosition(0);

  // A refusal with a reason of its own (a stream whose size cannot be found) raises it as a
  // message; an empty message would be a broken contract and still crashes the run.
  std::unique_ptr<TVxMMIOWaveStream> reader;
  try {
    reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  } catch (const Exception& e) {
    if (e.Message().empty()) throw;
    return 0;
  }
  if (!reader) return 0;
  TVxWaveStreamFormat* format = TVxWaveStreamFormat::FormatOf(reader.get());
  volatile uint32_t sink = format->Fact()->SampleLength();
  if (format->WaveFormat()->IsValid()) sink = sink + format->WaveFormat()->ByteCount();

  // Reading ends: every read either ends the data or moves the position forward.
  std::vector<uint8_t> buf(4096);
  for (;;) {
    const int32_t n = reader->Read(MakeMemBlockAt(buf.data(), int32_t(buf.size())));
    if (n <= 0) break;
    sink = sink + buf[size_t(n) - 1];
  }
  const int32_t size = reader->GetSize();
  if (size >= 0) {
    reader->Seek(SeekRequestBeginning(size / 2));
    reader->Read(MakeMemBlockAt(buf.data(), 16));
    reader->Seek(SeekRequestEnd(0));
    reader->Read(MakeMemBlockAt(buf.data(), 16));
  }
  reader.reset();  // finishing a reader must not disturb anything either
  bytes.Seek(SeekRequestBeginning(0));
  auto copy = TVxMMIOWaveStream::ReadStreamFormat(&bytes);
  if (!copy) __builtin_trap();  // what was readable once stays readable
  return 0;
}
