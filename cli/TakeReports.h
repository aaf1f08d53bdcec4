// SPDX-License-Identifier: MIT
// What rec and db record say about a take while it runs and in their summary: how long it can
// run against its limits, the warning before the soonest, the limit it stopped at, one line per
// stretch of sound the device lost, as it happens, the count of losses for the summary, and the
// wait for sound of a start on sound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session/SoundLoss.h"
#include "session/TakeLimits.h"

namespace fonora::cli {

class TProgress;
class TTerminalKeys;

// "NAME: Sound lost: 120 ms at 3:41" on stderr (unless quiet), clearing the progress line
// (when there is one) first; the line redraws at its next update.
void NoteSoundLoss(const std::string& Name, const SoundLoss& Loss, TProgress* Progress);
// "NAME: No longer kept against a crash after 0:23 (REASON); the recording goes on" on stderr
// (unless quiet), as NoteSoundLoss writes its line.
void NoteKeepingStopped(const std::string& Name, int64_t KeptMs, const std::string& Reason,
                        TProgress* Progress);
// ", sound lost 2 times (170 ms)" for a summary line; "" without a loss.
std::string LossesSummary(int32_t Count, int64_t LostMs);

// At the start: "NAME: can run 3 h 22 min 57 s before the largest WAVE file (2 GiB), ..." (unless
// quiet), leaving out the limits past AskedMs (the take's own length; 0: none).
void NoteTakeLimits(const std::string& Name, const std::vector<TakeLimit>& Limits, int64_t AskedMs);
// The warning before a limit: "NAME: 10 min 00 s left before the largest WAVE file (2 GiB)".
void NoteLimitNear(const std::string& Name, const TakeLimit& Limit, int64_t LeftMs,
                   TProgress* Progress);
// "NAME: the take stopped at the largest WAVE file (2 GiB); it is stored up to there".
std::string TakeStoppedText(const std::string& Name, const std::string& What);
// Pause on a key: takes a key from Keys; p or the space bar pauses a running take (Pause(true))
// or lets a paused one go on (Pause(false)), saying so ("NAME: paused; p goes on").
void PauseOnKey(TTerminalKeys& Keys, const std::string& Name, TProgress* Progress, bool Paused,
                const std::function<void(bool Pause)>& Pause);
// "NAME: p pauses and goes on, Ctrl-C stops" once when keys can come.
void NotePauseKey(const TTerminalKeys& Keys, const std::string& Name);
// A start on sound, as rec and db record say it: "NAME: Waiting for sound… (above -40 dBFS)"
// at the start, then "NAME: sound came; recording" once the take begins (unless quiet; the
// progress line is cleared first). Update takes whether the take still waits.
class TSoundWait {
 public:
  TSoundWait(std::string Name, double ThresholdDb);
  void Update(bool Waiting, TProgress* Progress);
  bool Waiting() const { return fWaiting; }

 private:
  std::string fName;
  bool fWaiting = true;
};
// The folder of a file path, absolute.
std::string FolderOf(const std::string& Path);

}  // namespace fonora::cli
