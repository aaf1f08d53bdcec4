// SPDX-License-Identifier: MIT
// The loss lines, the summary's count of losses and the wait for sound, shared by rec and db
// record.
#include "TakeReports.h"

#include <filesystem>
#include <utility>

#include "Messages.h"
#include "Progress.h"
#include "TerminalKeys.h"
#include "platform/rtl/SysUtils.h"
#include "session/RecordingSession.h"

namespace fonora::cli {

// Progress may be null. Quiet is tested first, so a quiet run leaves the progress line untouched.
void NoteSoundLoss(const std::string& Name, const SoundLoss& Loss, TProgress* Progress) {
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(Name + ": " + SoundLossText(Loss));
}

void NoteKeepingStopped(const std::string& Name, int64_t KeptMs, const std::string& Reason,
                        TProgress* Progress) {
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(Name + ": " + KeepingStoppedText(KeptMs, Reason));
}

// The text starts with a comma so that it can be appended to a summary as it is: a count of 1 and
// 120 ms give ", sound lost 1 time (120 ms)".
std::string LossesSummary(int32_t Count, int64_t LostMs) {
  if (Count <= 0) return "";
  return Format(", sound lost %d time%s (%lld ms)", Count, Count == 1 ? "" : "s",
                (long long)LostMs);
}

void NoteTakeLimits(const std::string& Name, const std::vector<TakeLimit>& Limits,
                    int64_t AskedMs) {
  std::vector<TakeLimit> inside;
  // The comparison is strict: a take asked to run 60000 ms leaves out a limit at exactly 60000 ms,
  // since it ends by then anyway.
  for (const TakeLimit& l : Limits)
    if (AskedMs <= 0 || l.ms < AskedMs) inside.push_back(l);
  if (!inside.empty()) Note(Name + ": " + TakeLimitsText(inside));
}

void NoteLimitNear(const std::string& Name, const TakeLimit& Limit, int64_t LeftMs,
                   TProgress* Progress) {
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(Name + ": " + TakeLengthText(LeftMs) + " left before " + Limit.what);
}

TSoundWait::TSoundWait(std::string Name, double ThresholdDb) : fName(std::move(Name)) {
  if (!Quiet()) Note(Format("%s: Waiting for sound… (above %g dBFS)", fName, ThresholdDb));
}

void TSoundWait::Update(bool Waiting, TProgress* Progress) {
  // fWaiting only goes from true to false, so the message comes at most once, even if Waiting is
  // true again later.
  if (Waiting || !fWaiting) return;
  // Cleared before the quiet test, so that Waiting() is right in a quiet run too.
  fWaiting = false;
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(fName + ": sound came; recording");
}

std::string TakeStoppedText(const std::string& Name, const std::string& What) {
  return Name + ": the take stopped at " + What + "; it is stored up to there";
}

void PauseOnKey(TTerminalKeys& Keys, const std::string& Name, TProgress* Progress, bool Paused,
                const std::function<void(bool Pause)>& Pause) {
  // Each call takes at most one key; a key with no meaning here is consumed and dropped.
  const int key = Keys.Poll();
  if (key != 'p' && key != 'P' && key != ' ') return;
  // Paused is the state before the key, hence the negation here and the swapped texts below.
  // Pausing works in a quiet run too.
  Pause(!Paused);
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(Name + (Paused ? ": recording again" : ": paused; p goes on"));
}

void NotePauseKey(const TTerminalKeys& Keys, const std::string& Name) {
  if (Keys.Active()) Note(Name + ": p pauses and goes on, Ctrl-C stops");
}

std::string FolderOf(const std::string& Path) {
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::absolute(std::filesystem::path(Path).parent_path(), error);
  if (error) return ".";
  // Normalizing works on the text alone, without resolving symbolic links.
  std::string text = folder.lexically_normal().string();
  // Normalizing "/a/b/.." leaves "/a/", which becomes "/a"; the root "/" keeps its slash.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace fonora::cli
