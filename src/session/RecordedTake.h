// SPDX-License-Identifier: MIT
// RecordedTake: one take (a recording on its way into the database) as one unit that owns
// everything it is made of: the recording session that writes it (target, write chain, device
// thread), the file it is collected in (none for a take held in memory) and its crash guard
// (the locked sidecar, and the journal copy of a take held in memory).
//
// Contract: finishing is checked. A take whose end could not be written (a full disk, a codec
// that failed on its last block) makes Finish, Bytes and OpenForReading raise an Exception that
// names the operation asked for, the reason and where the take is kept; the take itself stays
// as it was, on disk, for a later attempt or a recovery. Ending a take is always said: Discard
// deletes it (file, journal, sidecar), Leave keeps it on disk for a later recovery; a take
// destroyed without either is left too, so that nothing is deleted by accident. Main thread
// only.
//
// A take may also be kept on the database's server while it records (KeepOnServer): its local
// file is copied there about once a second, beside everything above, which stays as it is.
// Discard removes the server's take too (unless a post took it), Leave leaves it there for a
// recovery from any workstation.
//
// A take may be trimmed of the silence at its ends (SetTrimSilence): the first Finish writes
// the span of sound once more, in the take's format, into a copy of its own (in memory for a
// take held in memory, else a file beside the take's), which Bytes and OpenForReading then
// give; the take kept for recovery stays whole, and the copy goes when the session ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/rtl/Classes.h"

namespace fonora {

class RecordingSession;
class TakeFile;
class TakeGuard;
class ServerTakeFeed;
class TServerTake;

class RecordedTake {
 public:
  // Session writes the take; File is the file its target was opened on (its Name() empty for
  // a take held in memory).
  RecordedTake(std::unique_ptr<RecordingSession> Session, std::unique_ptr<TakeFile> File);
  ~RecordedTake();
  RecordedTake(const RecordedTake&) = delete;
  RecordedTake& operator=(const RecordedTake&) = delete;

  // The session while it lives (nullptr once the take was Stored, Discarded or Left).
  RecordingSession* Session() const { return fSession.get(); }
  // Completes the WAVE file (the device is stopped first). Raises, as said above, when its end
  // could not be written; every later call raises alike.
  void Finish(const std::string& Operation);
  // The finished WAVE file's bytes, standing at their start, for a copy; the take keeps them.
  // Raises as Finish does.
  TStream& Bytes(const std::string& Operation);
  // The finished WAVE file for another reader (a playback's device thread), standing at its
  // start: its file opened again through a descriptor of its own, or a copy of a take held in
  // memory. Raises as Finish does, or when the file cannot be opened.
  std::unique_ptr<TStream> OpenForReading(const std::string& Operation, int32_t PieceSize);
  // Where the take is kept on disk: its file, or the journal of a take held in memory; "" when
  // nowhere (a take held in memory whose journal could not be made).
  std::string Where() const;
  // The name of the take's own file ("" for a take held in memory).
  const std::string& FileName() const;
  // The take was copied into a record: the session ends, while file and guard stay until the
  // record's commit returned (Discard) or it never will (Leave).
  void Stored();
  // The take is no longer wanted, or is safe elsewhere: the session ends, and the take, its
  // journal and its sidecar are deleted (a file only while its name still leads to it).
  void Discard();
  // Leaves the take on disk for a later recovery: the session ends and nothing is deleted
  // (the recovery rebuilds the header of a take whose end could not be written). Answers
  // where the take is ("" when nowhere).
  std::string Leave();

  // Keeps the running take on the server of Database too, registered with what its sidecar
  // says of it, and fed from its local file (Where). Raises, with the take as it was, when the
  // take is not kept recoverable (no sidecar to describe it) or the server refuses.
  void KeepOnServer(const std::string& Database);
  // The take on the server, once Finish succeeded and the server holds the whole file; nullptr
  // when the take is not kept there or the server's copy is not whole (ServerProblem says why).
  TServerTake* OnServer(const std::string& Operation);
  // Why the server's take is not whole ("" when it is, or when the take is not kept there).
  std::string ServerProblem() const;
  bool KeptOnServer() const { return fFeed != nullptr; }

  // Trims the silence at both ends of the take (below ThresholdDbfs on every channel; none:
  // nothing is trimmed) when it is finished; pauses between sounds stay. Before Finish. A take
  // that cannot be trimmed, or holds nothing above the threshold, is given whole, and
  // TrimProblem says why.
  void SetTrimSilence(std::optional<double> ThresholdDbfs) { fTrimDb = ThresholdDbfs; }
  const std::string& TrimProblem() const { return fTrimProblem; }

 private:
  // The guard leaves the session before the session goes: the target of a take held in memory
  // writes into the guard's journal until then.
  void EndSession();
  std::string FinishFailure(const std::string& Operation) const;
  // Writes the trimmed copy of the finished take, when one is asked for and differs.
  void Trim();
  void DropTrimmed();

  std::unique_ptr<TakeGuard> fGuard;
  std::unique_ptr<TakeFile> fFile;
  std::unique_ptr<RecordingSession> fSession;
  std::unique_ptr<ServerTakeFeed> fFeed;
  bool fFinishFailed = false;
  std::string fFailure;  // the session's reason, kept after the session ends
  std::optional<double> fTrimDb;
  bool fTrimDone = false;
  std::string fTrimProblem;
  std::unique_ptr<TStream> fTrimmed;  // the trimmed copy, and its file (none in memory)
  std::unique_ptr<TakeFile> fTrimmedFile;
};

}  // namespace fonora
