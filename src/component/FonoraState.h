// SPDX-License-Identifier: MIT
// The state of a TVxFonora: what records, what waits and what plays, as one value. A take is a
// recording on its way into the field (RecordedTake); at most one is recorded or waits at a
// time, and one playback may run beside it. GetState reports four values of it (idle, playing,
// paused, recording); a waiting take is asked for separately (Pending).
//
//   state                  take                           playback
//   stIdle                 none                           none
//   stRecording            recording                      none
//   stWaiting              stopped, waits for a post      none
//   stStoring              being copied into the field    none
//   stPlaying              none                           the field's recording
//   stPlayingBeside        recording                      the field's recording
//   stPlayingOverTake      stopped, waits                 the field's recording
//   stPlayingTake          stopped, waits                 the waiting take itself
//
// Transitions (every one goes through TVxFonora::Move, which refuses any other):
//
//   stIdle             StartRecording                     -> stRecording
//   stIdle             Play                               -> stPlaying
//   stRecording        Stop, device failure               -> stWaiting
//   stRecording        Play                               -> stPlayingBeside
//   stRecording        a failed start                     -> stIdle (nothing of it stays)
//   stWaiting          StartRecording (take discarded)    -> stIdle -> stRecording
//   stWaiting          Play                               -> stPlayingOverTake
//   stWaiting          PlayPendingRecording               -> stPlayingTake
//   stWaiting          post of the record                 -> stStoring
//   stWaiting          data change, destruction, Leave    -> stIdle (take discarded or left)
//   stStoring          copy complete                      -> stIdle (take kept until commit)
//   stStoring          finish, copy or flush failed       -> stWaiting (take stays, on disk)
//   stPlaying          Stop, end, failure, a failed seek  -> stIdle
//   stPlayingBeside    Stop, end, failure                 -> stRecording
//   stPlayingBeside    the recording's device failure     -> stPlayingOverTake
//   stPlayingOverTake  Stop, end, failure                 -> stWaiting
//   stPlayingOverTake  LeaveTakeForRecovery               -> stPlaying
//   stPlayingTake      Stop, end, failure                 -> stWaiting
//
// A post, a data change and the end of editing end a playback first (as Stop does), then act
// on the take. Pausing is a state of the session that plays (PlaybackSession::Paused), not of
// the component; a paused recording is the recording session's alike, so that it adds no
// state here. Where a take is kept (memory, a file, later a server) is the take's own matter;
// every discarding of a take goes through TVxFonora::DiscardRecording, the one place where a
// guard may stop it.
#pragma once

#include <cstdint>

#include "component/Fonora.h"

namespace fonora {

enum class TVxFonoraState : uint8_t {
  stIdle,
  stRecording,
  stWaiting,
  stStoring,
  stPlaying,
  stPlayingBeside,
  stPlayingOverTake,
  stPlayingTake,
};

namespace fonora_state {

using S = TVxFonoraState;

// A take records (the device runs).
constexpr bool Records(S State) { return State == S::stRecording || State == S::stPlayingBeside; }
// A stopped take waits (or is being stored).
constexpr bool Waits(S State) {
  return State == S::stWaiting || State == S::stStoring || State == S::stPlayingOverTake ||
         State == S::stPlayingTake;
}
constexpr bool Plays(S State) {
  return State == S::stPlaying || State == S::stPlayingBeside || State == S::stPlayingOverTake ||
         State == S::stPlayingTake;
}
// The state with its playback ended.
constexpr S WithoutPlayback(S State) {
  switch (State) {
    case S::stPlaying:
      return S::stIdle;
    case S::stPlayingBeside:
      return S::stRecording;
    case S::stPlayingOverTake:
    case S::stPlayingTake:
      return S::stWaiting;
    default:
      return State;
  }
}
// The state with its recording stopped: the take waits.
constexpr S WithRecordingStopped(S State) {
  switch (State) {
    case S::stRecording:
      return S::stWaiting;
    case S::stPlayingBeside:
      return S::stPlayingOverTake;
    default:
      return State;
  }
}
// The state with a playback started: of the field's recording, or of the waiting take.
constexpr S WithPlayback(S State, bool OfTheTake) {
  switch (State) {
    case S::stIdle:
      return S::stPlaying;
    case S::stRecording:
      return S::stPlayingBeside;
    case S::stWaiting:
      return OfTheTake ? S::stPlayingTake : S::stPlayingOverTake;
    default:
      return State;
  }
}

// Whether From -> To is one of the transitions listed above.
constexpr bool Allowed(S From, S To) {
  if (From == To) return true;
  switch (From) {
    case S::stIdle:
      return To == S::stRecording || To == S::stPlaying;
    case S::stRecording:
      return To == S::stWaiting || To == S::stPlayingBeside || To == S::stIdle;
    case S::stWaiting:
      return To == S::stIdle || To == S::stPlayingOverTake || To == S::stPlayingTake ||
             To == S::stStoring;
    case S::stStoring:
      return To == S::stIdle || To == S::stWaiting;
    case S::stPlaying:
      return To == S::stIdle;
    case S::stPlayingBeside:
      return To == S::stRecording || To == S::stPlayingOverTake;
    case S::stPlayingOverTake:
      return To == S::stWaiting || To == S::stPlaying;
    case S::stPlayingTake:
      return To == S::stWaiting;
  }
  return false;
}

}  // namespace fonora_state

}  // namespace fonora
