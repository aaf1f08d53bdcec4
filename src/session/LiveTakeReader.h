// SPDX-License-Identifier: MIT
// LiveTakeReader: a take that is still being recorded on the database's server
// (db/ServerTake.h), read as a stream of its sound bytes while it grows, for a playback that
// follows the recording a little behind. The WAVE reader refuses such a file (its writer has not
// stored its sizes yet), so this reader takes the format from the take's header as the
// recording wrote it (sizes still 0) and reads the data up to the bytes the recording has
// committed, in whole blocks of the format: PCM frames, or the blocks of a block codec. It
// starts DelayMS behind the recording's estimated position (the committed bytes, plus what the
// recording took since its last piece at the stored byte rate); a framed stream starts at the
// frame the codec finds there.
//
// Contract: Read, GetPosition and GetFormat belong to one thread at a time (the playing
// thread); Cancel, HowEnded and Problem may be called from any thread. Read waits while the
// recording has not committed enough: by default until the whole request is there (a device
// that reads it directly takes a short read for the end), or, with short reads allowed, until
// one whole block is. It answers 0 once the take ended (posted, removed, its recorder gone)
// and everything committed was read, or once it was cancelled. A server that fails ends the
// reading as an end does, with Problem telling why.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "db/ServerTake.h"
#include "platform/Export.h"
#include "riff/UVxWaveStream.h"
#include "streams/TVxStream.h"

namespace fonora {

class LiveTakeReader : public TVxStream {
 public:
  // How the take ended for the reader.
  enum class Ending : uint8_t {
    running,       // still recording
    posted,        // stored into its record: the reader read to its end
    removed,       // discarded (cancelled, replaced, stored elsewhere)
    recorderGone,  // its recorder died: the reader read what it had committed
    stopped,       // the listener stopped (Cancel)
    failed,        // the server failed (Problem)
  };

  // Opens the take of Listener: waits up to HeaderWaitMS for its header to be committed and
  // places the reader DelayMS behind the recording. Raises when the take is no longer being
  // recorded, when its header does not come, or when it holds no format a codec knows.
  LiveTakeReader(std::unique_ptr<TServerTakeListener> Listener, int64_t DelayMS,
                 int64_t HeaderWaitMS = 10000);
  ~LiveTakeReader() override;

  TVxFormat* GetFormat() override;
  // Bytes read from the start of the data (not from where the reader started).
  int32_t GetPosition() override;
  int32_t Read(const TVxMemBlock& Block) override;

  void SetShortReads(bool Value) { fShortReads = Value; }
  void Cancel();
  Ending HowEnded() const { return fEnding.load(); }
  std::string Problem() const;
  // Where the reader started in the take, and how far behind the recording's estimated
  // position that was, in milliseconds of sound.
  int64_t StartMs() const { return fStartMs; }
  int64_t BehindMs() const { return fBehindMs; }
  const TServerTakeRow& Row() const { return fListener->Row(); }
  // The milliseconds between two looks at the take while the reader waits.
  static constexpr int kLookMS = 100;

 private:
  // One look at the take: the bytes committed and whether it ended.
  void Look();
  // The data bytes that may be read: whole blocks of what was committed (or of the finished
  // file's declared data, once posted).
  int64_t Readable() const;
  // Waits up to kLookMS unless cancelled; false when cancelled.
  bool Pause();
  void End(Ending How, const std::string& Why = "");

  std::unique_ptr<TServerTakeListener> fListener;
  std::unique_ptr<TVxWaveStreamFormat> fFormat;
  int64_t fDataOffset = 0;
  int64_t fBlock = 1;
  int64_t fPosition = 0;   // data bytes read
  int64_t fCommitted = 0;  // file bytes committed
  int64_t fDataEnd = -1;   // data bytes of the finished file, once known
  int64_t fStartMs = 0, fBehindMs = 0;
  bool fShortReads = false;
  std::atomic<Ending> fEnding{Ending::running};
  std::atomic<bool> fCancelled{false};
  mutable std::mutex fLock;
  std::condition_variable fWake;
  std::string fProblem;
};

// "stored into its record", "cancelled", "its recorder stopped without storing it (fonora db
// recover stores it)", ...: how a live take ended, as the commands say it.
FONORA_API std::string LiveTakeEndingText(LiveTakeReader::Ending How);

}  // namespace fonora
