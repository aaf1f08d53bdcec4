// SPDX-License-Identifier: MIT
// PlaybackSession: one playback of a stored WAVE file on a wave-output device, as one object. It
// is built from one settings value and owns, in this order of making, the byte stream holding
// the file, the adapter over it, the read chain the factory builds (decoding to PCM) and the
// playing thread; the end of the playback and the thread's failures reach the settings'
// handlers through the event delivery, never after the session is gone.
//
// A take that is still being recorded plays alike (PlaybackSettings::live), read as it grows.
//
// Life: constructed (the chain is built; Ready() tells whether the file could be read and
// decoded, Stored() what it holds), Start (the device plays), Pause/Resume, SeekMS (playback
// moves to another place: a new chain from there), Stop, destroyed (the
// device stops, then the chain, the adapter and the stream go, in that order: closing the
// chain's reader still moves within the stream). Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "riff/UVxWaveStream.h"
#include "session/SessionEvents.h"

namespace fonora {

class TVxStream;
class TVxTStream;
class TVxWaveStreamFactory;

class TVxPlayingThread;
class LiveTakeReader;

struct FONORA_API PlaybackSettings {
  // The factory every read chain is built by (at construction and at each SeekMS): prepared
  // (Reset, then the settings below) before each build. It must outlive the session. None: a
  // factory of the session's own.
  TVxWaveStreamFactory* factory = nullptr;
  // Output device; -1 reaches the device layer as the system's wave mapper.
  int32_t device = 0;
  // The bytes of the WAVE file, standing at its start; owned by the session from construction.
  std::unique_ptr<TStream> source;
  // The codecs work in real-time mode.
  bool realtime = true;
  // A read-ahead thread stage between the codecs and the device thread, holding bufferMS
  // milliseconds of device-side sound.
  bool threadStage = false;
  int32_t bufferMS = 3000;
  // Where the sound starts, in milliseconds into the stored recording.
  int64_t startMS = 0;
  // A take followed while it is recorded, instead of source: the playback reads it as it grows
  // and ends when it ends; it cannot be moved (SeekMS answers false), and the device holds
  // short buffers (kLiveBuffers of kLiveBufferMS), so that what plays stays close behind.
  // A session/LiveTakeReader (held as the stream it is, so this header needs no more).
  std::unique_ptr<TVxStream> live;
  SessionEvents events;
};

class FONORA_API PlaybackSession {
 public:
  // Builds the read chain from the stored format to PCM. Raises what the parts raise.
  explicit PlaybackSession(PlaybackSettings Settings);
  // Stops the device and releases everything; never raises (failures of the last device calls
  // go to events.failed or, the session being gone, to the application's exception handling).
  ~PlaybackSession();
  PlaybackSession(const PlaybackSession&) = delete;
  PlaybackSession& operator=(const PlaybackSession&) = delete;

  // Whether a chain delivering PCM could be built.
  bool Ready() const { return fChain != nullptr && fFormat != nullptr; }
  // What the file holds (Format nullptr when it is no readable WAVE file), as read when the
  // chain was built; valid also when the chain was refused.
  const RVxWaveFileInfo& Stored() const { return fStored; }
  // The PCM format the device plays: rate, bits and channels of what the chain delivers.
  const TVxWaveFormat* Format() const { return fFormat.get(); }
  // Creates the playing thread and starts the device. Raises what the thread raises; the
  // session then is not playing, and only destruction is left.
  void Start();
  // Stops the device and ends the thread; the session stays (and still reports failures of
  // those last device calls). Nothing when not playing.
  void Stop();
  void Pause();
  void Resume();
  // Moves the playback to PositionMS milliseconds into the stored recording (a negative
  // position counts as 0): the device stops, and a new chain is built from there, since a
  // decoding chain cannot seek. A running playback plays on from the new place; a paused one
  // stays paused there (the device starts on Resume); one not started yet starts there. A
  // position at or past the end ends a started playback as the end of the data does: the
  // ended event comes once. False, with the playback ended, when no chain can be built there.
  bool SeekMS(int64_t PositionMS);
  bool Playing() const { return fThread != nullptr || fHeld; }
  bool Paused() const;
  // The followed take (nullptr for a stored recording), while the session lives.
  const LiveTakeReader* Live() const { return fLive; }
  static constexpr int32_t kLiveBuffers = 8;
  static constexpr int32_t kLiveBufferMS = 100;
  // The serial number of this session among all playback sessions of the process.
  uint64_t Serial() const { return fSerial; }

  // What the device thread reports while Playing, counted from the start of the recording
  // (-1 / 0 otherwise).
  int64_t PositionMS() const;
  float PeakLevel(int Channel) const;
  int Channels() const;

 private:
  // Builds the read chain over the source, its sound starting PositionMS into the stored data
  // (or over the followed take Live), and the device format from it. The one place a chain is
  // made.
  void BuildChain(int64_t PositionMS = 0, std::unique_ptr<TVxStream> Live = nullptr);
  void Played(uint64_t Generation);

  SessionEvents fEvents;
  std::unique_ptr<TVxWaveStreamFactory> fOwnFactory;
  TVxWaveStreamFactory* fFactory;
  int32_t fDevice;
  bool fRealtime;
  bool fThreadStage;
  int32_t fBufferMS;
  uint64_t fSerial;
  RVxWaveFileInfo fStored;
  std::unique_ptr<TVxWaveFormat> fFormat;
  // Owned in the order of making; released in the reverse order.
  std::unique_ptr<TStream> fSource;
  std::unique_ptr<TVxTStream> fAdapter;
  std::unique_ptr<TVxStream> fChain;
  std::unique_ptr<TVxPlayingThread> fThread;
  // Where the current chain's sound starts in the recording.
  int64_t fStartMS = 0;
  // The followed take, owned by the chain.
  LiveTakeReader* fLive = nullptr;
  // Paused at a new place: the chain is built, the device starts on Resume.
  bool fHeld = false;
  // Counts the playing threads started: an end reported by a thread that a seek has replaced
  // is not the end of the playback.
  uint64_t fGeneration = 0;
  // Cleared by the destructor: deliveries holding it find the session gone.
  std::shared_ptr<PlaybackSession*> fAlive;
};

}  // namespace fonora
