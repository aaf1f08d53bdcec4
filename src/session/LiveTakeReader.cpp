// SPDX-License-Identifier: MIT
// LiveTakeReader: the header is found as the recovery's rebuild finds it in a take whose writer
// still runs (recovery/TakeRebuild.h); the data is read by ranges from the server, never past
// the whole blocks committed; a look at the take every kLookMS while the reader waits.
#include "session/LiveTakeReader.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "codec/UVxACM.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeRebuild.h"

namespace fonora {
namespace {

// The first bytes of the take, where its header lies.
constexpr int32_t kHeadBytes = 64 * 1024;

// The constructor polls the take until its header can be parsed, then fixes the data offset, the
// block size and the starting position. Read hands out bytes from fPosition up to Readable(), and
// when there are none it alternates Pause and Look. Look refreshes the committed count and, once
// the take has ended, sets fDataEnd, so that Read can drain the rest before it stops. Cancel comes
// from another thread and gets through by the flag and the wake-up.
std::vector<uint8_t> ReadHead(TServerTakeListener& Take, int64_t Committed) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(Committed, kHeadBytes)));
  const int32_t n = head.empty() ? 0 : Take.ReadAt(0, head.data(), int32_t(head.size()));
  // A short read shrinks the head to the bytes that came, and a negative count leaves it empty.
  head.resize(static_cast<size_t>(std::max(0, n)));
  return head;
}

LiveTakeReader::Ending EndingOf(TServerTakeState State) {
  switch (State) {
    case TServerTakeState::stRecording:
      return LiveTakeReader::Ending::running;
    case TServerTakeState::stPosted:
      return LiveTakeReader::Ending::posted;
    case TServerTakeState::stRemoved:
      return LiveTakeReader::Ending::removed;
    case TServerTakeState::stRecorderGone:
      break;
  }
  // Reached by the break above, and also by a state value outside the enumeration.
  return LiveTakeReader::Ending::recorderGone;
}

}  // namespace

LiveTakeReader::LiveTakeReader(std::unique_ptr<TServerTakeListener> Listener, int64_t DelayMS,
                               int64_t HeaderWaitMS)
    : fListener(std::move(Listener)) {
  const std::string what = Format("Cannot listen to the take of table %s", fListener->Row().table);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HeaderWaitMS);
  TServerTakeProgress p;
  TakeLayout layout;
  for (;;) {
    p = fListener->Look();
    if (p.state != TServerTakeState::stRecording)
      throw Exception(Format("%s: it is no longer being recorded (%s)", what,
                             LiveTakeEndingText(EndingOf(p.state))));
    layout = FindTakeData(ReadHead(*fListener, p.committed));
    if (layout.found && p.committed >= layout.dataOffset) break;
    // Tested after the look, so even a wait of 0 ms examines the take once.
    if (std::chrono::steady_clock::now() >= deadline)
      throw Exception(what + ": its header has not reached the server");
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookMS));
  }
  TMemoryStream record;
  record.Write(layout.record.data(), static_cast<int32_t>(layout.record.size()));
  record.Seek(0, soFromBeginning);
  std::unique_ptr<TVxWaveFormat> format =
      TVxWaveFormat::LoadFromStream(&record, static_cast<int32_t>(layout.record.size()));
  // A zero byte rate is refused here because the position arithmetic below divides by it.
  if (!format || !format->IsValid() || format->AvgBytesPerSec() == 0)
    throw Exception(what + ": its header holds no usable format");
  fFormat = TVxWaveStreamFormat::CreateWithFact(format.get(), nullptr);
  fDataOffset = layout.dataOffset;
  // At least 1, since Readable() and the rounding of the start take remainders by it.
  fBlock = std::max<int64_t>(1, format->BlockAlign());
  fCommitted = p.committed;

  // The recording's position: what it committed, and what it took since at its byte rate.
  const int64_t rate = format->AvgBytesPerSec();
  const int64_t committed = Readable();
  // Example at 176400 bytes/s: 352800 data bytes committed 500 ms ago give 441000. A delay of 1000
  // ms starts at 264600; a delay of 200 ms would give 405720, is clamped to the 352800 committed,
  // and fBehindMs becomes 500.
  const int64_t recorded = std::max<int64_t>(0, p.committed - fDataOffset) + rate * p.ageMs / 1000;
  int64_t start = std::clamp<int64_t>(recorded - rate * DelayMS / 1000, 0, committed);
  start -= start % fBlock;
  if (format->FormatTag() != WAVE_FORMAT_PCM && start > 0) {
    // A codec is entered where it can be: the block or frame start at or before the place.
    const TVxCodedReader read = [this](int64_t Offset, uint8_t* Buffer, int32_t Size) {
      return int64_t(fListener->ReadAt(fDataOffset + Offset, Buffer, Size));
    };
    RVxDecodeStart at;
    // The byte rate turns the place into a sample number: at 16000 bytes/s and 44100 Hz, byte
    // 32000 is sample 88200. If the codec finds no start within the committed data, the
    // block-rounded start stays.
    const int64_t sample = start * int64_t(format->SamplesPerSec()) / rate;
    if (HVxACMFormat::FindDecodeStart(format.get(), sample, committed, read, at) &&
        at.Byte <= committed)
      start = at.Byte;
  }
  fPosition = start;
  fStartMs = start * 1000 / rate;
  fBehindMs = (recorded - start) * 1000 / rate;
}

LiveTakeReader::~LiveTakeReader() = default;

TVxFormat* LiveTakeReader::GetFormat() { return fFormat.get(); }

int32_t LiveTakeReader::GetPosition() {
  return static_cast<int32_t>(std::min<int64_t>(fPosition, INT32_MAX));
}

void LiveTakeReader::Cancel() {
  {
    // The flag changes under the lock, so Pause cannot miss the wake-up between testing it and
    // going to sleep. The lock is released before End, which takes the same mutex.
    std::lock_guard<std::mutex> g(fLock);
    fCancelled = true;
  }
  fWake.notify_all();
  End(Ending::stopped);
}

std::string LiveTakeReader::Problem() const {
  std::lock_guard<std::mutex> g(fLock);
  return fProblem;
}

void LiveTakeReader::End(Ending How, const std::string& Why) {
  Ending running = Ending::running;
  // The first ending wins: a Cancel after the take was posted changes neither the ending nor the
  // problem text.
  if (!fEnding.compare_exchange_strong(running, How)) return;
  std::lock_guard<std::mutex> g(fLock);
  fProblem = Why;
}

bool LiveTakeReader::Pause() {
  std::unique_lock<std::mutex> g(fLock);
  return !fWake.wait_for(g, std::chrono::milliseconds(kLookMS),
                         [this] { return fCancelled.load(); });
}

int64_t LiveTakeReader::Readable() const {
  // Once the end is known it is used as it is. Until then partial blocks are held back: 1050 bytes
  // committed with data at 44 and blocks of 4 give 1006, cut to 1004.
  if (fDataEnd >= 0) return fDataEnd;
  const int64_t data = std::max<int64_t>(0, fCommitted - fDataOffset);
  return data - data % fBlock;
}

void LiveTakeReader::Look() {
  TServerTakeProgress p;
  try {
    p = fListener->Look();
  } catch (const Exception& e) {
    // Putting the end at the current position leaves nothing readable, so Read stops instead of
    // asking the server again.
    fDataEnd = fPosition;
    End(Ending::failed, e.Message());
    return;
  }
  fCommitted = p.committed;
  switch (p.state) {
    case TServerTakeState::stRecording:
      return;
    case TServerTakeState::stPosted: {
      // The finished file declares its data: the last block, and no pad byte after it.
      const TakeLayout finished = FindTakeData(ReadHead(*fListener, p.committed));
      const int64_t present = std::max<int64_t>(0, p.committed - fDataOffset);
      // With 1001 bytes declared and 1002 present, the pad byte is left out. Without a declared
      // size, whole blocks are the best known end.
      fDataEnd = finished.found && finished.declaredBytes > 0
                     ? std::min<int64_t>(finished.declaredBytes, present)
                     : present - present % fBlock;
      End(Ending::posted);
      return;
    }
    case TServerTakeState::stRemoved:
      // Its bytes went with it.
      fDataEnd = fPosition;
      End(Ending::removed);
      return;
    case TServerTakeState::stRecorderGone: {
      const int64_t present = std::max<int64_t>(0, p.committed - fDataOffset);
      fDataEnd = present - present % fBlock;
      End(Ending::recorderGone);
      return;
    }
  }
}

int32_t LiveTakeReader::Read(const TVxMemBlock& Block) {
  if (Block.Size < 0) return -1;
  auto* out = reinterpret_cast<uint8_t*>(Block.Data);
  int32_t done = 0;
  while (done < Block.Size && !fCancelled.load()) {
    // Readable bytes are tried before the ending is looked at, so data committed before the take
    // ended is still delivered.
    const int64_t ready = std::min<int64_t>(Readable() - fPosition, Block.Size - done);
    if (ready > 0) {
      int32_t n = 0;
      try {
        n = fListener->ReadAt(fDataOffset + fPosition, out + done, static_cast<int32_t>(ready));
      } catch (const Exception& e) {
        fDataEnd = fPosition;
        End(Ending::failed, e.Message());
        // Bytes copied before the failure are still returned; the next call finds nothing ready
        // and answers 0.
        break;
      }
      if (n > 0) {
        done += n;
        fPosition += n;
        // With short reads allowed, one block is enough to return; otherwise the loop goes on
        // until the request is full, the take ends or Cancel is called.
        if (fShortReads && done >= fBlock) break;
        continue;
      }
      // The bytes are gone (the take was removed meanwhile): the next look says how it ended.
      if (HowEnded() != Ending::running) break;
    } else if (HowEnded() != Ending::running) {
      break;
    }
    // Reached while the take still runs but gave no bytes: wait, then look again, since only Look
    // moves fCommitted forward here.
    if (!Pause()) break;
    Look();
  }
  return done;
}

std::string LiveTakeEndingText(LiveTakeReader::Ending How) {
  switch (How) {
    case LiveTakeReader::Ending::running:
      return "it is still being recorded";
    case LiveTakeReader::Ending::posted:
      return "the recording was stored";
    case LiveTakeReader::Ending::removed:
      return "the recording was cancelled";
    case LiveTakeReader::Ending::recorderGone:
      return "the recorder stopped without storing it; fonora db recover stores it";
    case LiveTakeReader::Ending::stopped:
      return "listening stopped";
    case LiveTakeReader::Ending::failed:
      return "the server failed";
  }
  return "";
}

}  // namespace fonora
