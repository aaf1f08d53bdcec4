// SPDX-License-Identifier: MIT
// RecordingSession: one recording from a wave-input device into a WAVE file, as one object. It
// is built from one settings value and owns, in this order of making, the target (the file's
// bytes in memory or in a byte stream it was given), the write chain the factory builds over
// it (compressing when asked), an optional frame-exact cut, and the recording thread; events
// and failures of the thread reach the settings' handlers through the event delivery, never
// after the session is gone.
//
// A session may keep its take recoverable while it lives: beside the file it writes (or beside
// a private journal copy of a recording held in memory) a sidecar names the record it belongs
// to, the sidecar stays locked, and a sync thread of the session flushes the take to disk about
// once a second (the device and copy threads never flush). The owner takes the take over
// (ReleaseTake) to delete it once it is safe elsewhere; a session destroyed still holding its
// take leaves it on disk for a later recovery.
//
// Life: constructed (target and chain; Ready() tells whether a chain could be built), Start
// (the device runs), Stop (the device stops, the buffers it still held are written; the file
// waits in the target), Finish (the chain completes the WAVE file), destroyed. Destroying a
// session does whatever of these is still due, in that order, then releases the target.
// Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "recovery/TakeRecord.h"
#include "session/SessionEvents.h"
#include "session/SoundLoss.h"
#include "session/TakeLimits.h"

namespace fonora {

class TVxStream;
class TVxTStream;
class TVxWaveStreamFactory;
class TVxWaveFormat;
class TVxRecordingThread;
struct TVxSoundLoss;
class TakeGuard;
class JournaledMemoryStream;

struct FONORA_API RecordingSettings {
  // The factory the write chain is built by: prepared (Reset, then the settings below) and
  // asked for the chain during the construction only. None: a factory of the session's own.
  TVxWaveStreamFactory* factory = nullptr;
  // Input device; -1 reaches the device layer as the system's wave mapper.
  int32_t device = 0;
  // The PCM format the device records; copied by the session, must stay valid only during
  // the construction.
  TVxWaveFormat* input = nullptr;
  // The format stored (copied likewise); nullptr or a format with no known field: the input's,
  // unconverted.
  TVxWaveFormat* stored = nullptr;
  // The codecs work in real-time mode.
  bool realtime = false;
  // A write-behind thread stage between the device thread and the codecs, holding bufferMS
  // milliseconds of input (one second when bufferMS is 0 or less).
  bool threadStage = true;
  int32_t bufferMS = 2500;
  // Seconds of sound all device buffers hold together (1 to 60, else Start raises); none: the
  // recording thread's own default.
  std::optional<int32_t> deviceBufferSeconds;
  // The recording thread's limit in milliseconds (it counts whole milliseconds at the byte rate
  // per millisecond, truncated); 0 or less: none. Reaching it raises events.ended.
  int32_t limitMS = 0;
  // A frame-exact cut: exactly this many frames reach the file, the rest is dropped, and the
  // device stops right after; 0: none. ExactLimitReached() tells when it is reached.
  int64_t exactFrames = 0;
  // A start on sound: nothing is stored until the input's level first passes this many dBFS;
  // the take then begins preRollMS milliseconds before that moment (or at the device's start,
  // when it came sooner). The limits, the cut and the position count from the take's
  // beginning. None: the take begins at once.
  std::optional<double> startOnSoundDb;
  int32_t preRollMS = 300;
  // Where the WAVE file is written (owned by the session from construction on, standing at its
  // start and empty); none: a memory stream.
  std::unique_ptr<TStream> file;
  // Above 0 (with a file): the writer of long files, which passes 2 GiB and makes the file RF64
  // once it is larger than this many bytes; the take then has no WAVE-file limit. 0: the
  // classic WAVE file, which ends at 2 GiB.
  int64_t longFileBytes = 0;
  // Keeps the take recoverable: what the sidecar says about the record the take belongs to (the
  // session fills in the stored format and the take's name); none: the take is not kept.
  std::optional<TakeRecord> keep;
  // The path of `file`, whose sidecar goes beside it; "" for a recording held in memory, whose
  // bytes are then copied into a new journal in keepFolder.
  std::string keepPath;
  std::string keepFolder;
  SessionEvents events;
  // Each stretch of sound the device lost inside the take, in the take's order, in the main
  // thread, while the session lives (losses past a limit or cut are not in the take).
  std::function<void(const SoundLoss& Loss)> soundLost;
  // What the take is stored into, for its limits (Limits()). A value limit also ends the take
  // there, as limitMS does (events.ended).
  TakeLimitInputs limits;
  // Once, in the main thread, when ten minutes or a tenth of the take's length are left before
  // the soonest limit that falls inside the take (at the start when it is closer than that):
  // the limit and the milliseconds left.
  std::function<void(const TakeLimit& Limit, int64_t LeftMs)> limitNear;
  // Once, in the main thread, when the take asked to be kept recoverable is not kept any more
  // while the recording goes on (its journal cannot be written, a flush of it failed), or, at
  // Start, when it could not be kept from the beginning (no sidecar or journal could be made):
  // the reason, as KeepProblem gives it, and the milliseconds of the take that stay kept (0 at
  // the start, -1 when not known).
  std::function<void(const std::string& Reason, int64_t KeptMs)> keepingStopped;
};

// What every surface says when a take stops being kept against a crash, KeptMs of it staying
// kept: "No longer kept against a crash after 0:23 (REASON); the recording goes on"; "Not kept
// against a crash (REASON); ..." when none of it is (0); "No longer kept against a crash
// (REASON); ..." when that is not known (-1).
FONORA_API std::string KeepingStoppedText(int64_t KeptMs, const std::string& Reason);

class FONORA_API RecordingSession {
 public:
  // Makes the target and builds the write chain. No chain (no conversion to the stored format,
  // a target that cannot be written): Ready() is false and only destruction is left. Raises
  // what the parts raise (a thread stage whose buffer cannot be sized).
  explicit RecordingSession(RecordingSettings Settings);
  // Stops and finishes as far as not done yet; never raises (failures of the last writes go to
  // events.failed or, the session being gone, to the application's exception handling).
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  bool Ready() const { return fChain != nullptr; }
  // Creates the recording thread for the device and starts it. Raises what the thread raises
  // ("BufferTime range between 1 second and 60 seconds!", a device that cannot be opened);
  // the session then is not recording, and only destruction is left.
  void Start();
  // Stops the device; the buffers it still held are written into the chain. Nothing when not
  // recording.
  void Stop();
  // Completes the WAVE file (finishing the chain: thread stage drained, encoders flushed,
  // header written); after Stop. Answers false when a write failed on the way; FinishFailure
  // then names it. Later calls answer the first call's result.
  bool Finish();
  const std::string& FinishFailure() const { return fFinishFailure; }

  bool Recording() const { return fThread != nullptr; }
  // Pauses the running recording into the same take: the device runs on, its sound is left out
  // (of the file, the position, the limit and the kept take) until Resume. Nothing when not
  // recording.
  void Pause();
  void Resume();
  bool Paused() const;
  // Whether the running recording still waits for sound before its take begins.
  bool WaitingForSound() const;
  // The serial number of this session among all recording sessions of the process.
  uint64_t Serial() const { return fSerial; }
  // The format the WAVE file stores, as the chain writes it (nullptr when not Ready).
  const TVxWaveFormat* StoredFormat() const { return fStoredFormat.get(); }
  const TVxWaveFormat* InputFormat() const { return fInput.get(); }
  // The finished WAVE file's bytes (after Finish), to be copied elsewhere.
  TVxTStream* Target() const { return fTarget.get(); }

  // The guard of the kept take (nullptr when it is not kept or was released).
  TakeGuard* Take() const { return fTake.get(); }
  // Why the take asked to be kept is not: its sidecar or journal could not be made, or the
  // journal stopped being written (the recording itself goes on). "" when all is well.
  std::string KeepProblem() const;
  // Hands the guard of the kept take to the caller (after Finish, or for a session that is being
  // dropped): the caller keeps it alive, without the session, until the take is safe elsewhere.
  std::unique_ptr<TakeGuard> ReleaseTake();

  // What the device thread reports, from any thread while Recording (0 / -1 / false after).
  int64_t BytesRecorded() const;
  int64_t PositionMS() const;
  float PeakLevel(int Channel) const;
  int Channels() const;
  // The destination could hold no more (a WAVE file at its largest size): the recording ended
  // as at its limit. Valid after Stop too.
  bool SizeLimitReached() const;
  bool ExactLimitReached() const;
  // The losses of sound reported so far, and their milliseconds (those of unknown length count
  // none); valid after Stop too.
  int32_t LossCount() const { return fLossCount; }
  int64_t LostMs() const { return fLostMs; }
  // How long the take can run against each limit, soonest first, worked out by Start.
  const std::vector<TakeLimit>& Limits() const { return fLimits; }
  // The limit the take stopped at (a value limit, or the WAVE file's largest size); nullptr when
  // it stopped otherwise or still runs. Valid after Stop too.
  const TakeLimit* StoppedAtLimit() const;

 private:
  class ExactCut;
  void Keep(TakeRecord Record, const std::string& Path, const std::string& Folder,
            JournaledMemoryStream* Journaled);
  void LimitReached();
  void SoundLost(const TVxSoundLoss& Loss);
  // Hands Reason to keepingStopped in the main thread, while the session lives.
  static void PostKeepingStopped(const std::weak_ptr<RecordingSession*>& Alive, const void* Key,
                                 const std::string& Reason, int64_t KeptMs);

  SessionEvents fEvents;
  std::function<void(const SoundLoss&)> fOnSoundLost;
  TakeLimitInputs fLimitInputs;
  std::function<void(const TakeLimit&, int64_t)> fOnLimitNear;
  std::function<void(const std::string&, int64_t)> fOnKeepingStopped;
  std::vector<TakeLimit> fLimits;
  bool fValueLimitCut = false;  // the thread's limit is the value limit's
  bool fLimitReached = false;
  int32_t fLossCount = 0;
  int64_t fLostMs = 0;
  int32_t fDevice;
  std::optional<int32_t> fDeviceBufferSeconds;
  int32_t fLimitMS;
  std::optional<double> fStartOnSoundDb;
  int32_t fPreRollMS;
  uint64_t fSerial;
  std::unique_ptr<TVxWaveFormat> fInput;
  std::unique_ptr<TVxWaveFormat> fStoredFormat;
  // The kept take's guard: outlives the target whose journal it owns.
  std::unique_ptr<TakeGuard> fTake;
  std::string fKeepProblem;
  // Owned in the order of making; released in the reverse order.
  std::unique_ptr<TStream> fFile;
  std::unique_ptr<TVxTStream> fTarget;
  std::unique_ptr<TVxStream> fChain;
  std::unique_ptr<ExactCut> fExact;
  int64_t fExactBytes = 0;
  std::unique_ptr<TVxRecordingThread> fThread;
  bool fSizeLimitReached = false;
  int64_t fBytesRecorded = 0;
  bool fFinished = false;
  bool fFinishOk = true;
  std::string fFinishFailure;
  // Cleared by the destructor: deliveries holding it find the session gone.
  std::shared_ptr<RecordingSession*> fAlive;
};

}  // namespace fonora
