// SPDX-License-Identifier: MIT
// RecordedTake: the session's Finish result decides every use of the finished file, and the
// guard is taken out of the session before it goes.
#include "session/RecordedTake.h"

#include <fcntl.h>
#include <unistd.h>

#include "db/ServerTake.h"
#include "formats/UVxWaveFormat.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeGuard.h"
#include "recovery/TakeRecord.h"
#include "session/PieceCopy.h"
#include "session/RecordingSession.h"
#include "session/ServerTakeFeed.h"
#include "session/SilenceTrim.h"
#include "session/TakeFile.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxTStream.h"

namespace fonora {

RecordedTake::RecordedTake(std::unique_ptr<RecordingSession> Session,
                           std::unique_ptr<TakeFile> File)
    : fFile(File ? std::move(File) : std::make_unique<TakeFile>()), fSession(std::move(Session)) {}

RecordedTake::~RecordedTake() {
  EndSession();
  if (fFeed) {
    fFeed->Stop();
    fFeed->Take().Leave();
  }
}

void RecordedTake::EndSession() {
  DropTrimmed();
  if (!fSession) return;
  if (!fGuard) fGuard = fSession->ReleaseTake();
  fSession.reset();
}

std::string RecordedTake::Where() const {
  if (fGuard) return fGuard->TakePath();
  if (fSession && fSession->Take()) return fSession->Take()->TakePath();
  return fFile->Name();
}

const std::string& RecordedTake::FileName() const { return fFile->Name(); }

std::string RecordedTake::FinishFailure(const std::string& Operation) const {
  const std::string where = Where();
  return Format("%s: the end of the recording could not be written (%s). The recording is kept %s",
                Operation, fFailure, where.empty() ? std::string("in memory only") : "in " + where);
}

void RecordedTake::Finish(const std::string& Operation) {
  if (fSession && !fFinishFailed && !fSession->Finish()) {
    fFinishFailed = true;
    fFailure = fSession->FinishFailure();
  }
  if (fFinishFailed) throw Exception(FinishFailure(Operation));
  if (!fSession) throw Exception(Operation + ": the recording is no longer waiting");
  if (fTrimDb && !fTrimDone) {
    fTrimDone = true;
    try {
      Trim();
    } catch (const std::exception& e) {
      DropTrimmed();
      fTrimProblem = e.what();
    }
  }
}

void RecordedTake::Trim() {
  TStream& whole = *fSession->Target()->Stream();
  whole.Seek(0, soFromBeginning);
  SoundSpan span;
  {
    TVxTStream measured(&whole);
    span = FindSoundSpan(&measured, *fTrimDb);
  }
  if (span.firstFrame == 0 && span.endFrame == span.frames) return;  // no silence at the ends
  // A threshold above everything the take holds would leave nothing of it.
  if (span.endFrame == 0)
    throw Exception(Format("nothing in the take is louder than %g dBFS", *fTrimDb));
  if (whole.Seek(0, soFromBeginning) != 0) throw Exception("the take cannot be read again");
  if (fFile->Name().empty()) {
    fTrimmed = std::make_unique<TMemoryStream>();
  } else {
    fTrimmedFile = std::make_unique<TakeFile>();
    const std::string wanted = fFile->Name() + "-trimmed.wav";
    fTrimmed = fTrimmedFile->CreateOwn(
        [&](int Attempt) { return NumberedFileName(wanted, Attempt); }, 100);
  }
  TVxTStream source(&whole);
  TVxTStream target(fTrimmed.get());
  // A copy of the session's stored format for the chain (Assign only reads its source).
  std::unique_ptr<TVxWaveFormat> stored = TVxWaveFormat::CreateDefault();
  stored->Assign(const_cast<TVxWaveFormat*>(fSession->StoredFormat()));
  WriteSoundSpan(&source, span, stored.get(), &target);
}

void RecordedTake::DropTrimmed() {
  fTrimmed.reset();
  if (fTrimmedFile) fTrimmedFile->Delete();
  fTrimmedFile.reset();
}

TStream& RecordedTake::Bytes(const std::string& Operation) {
  Finish(Operation);
  TStream& bytes = fTrimmed ? *fTrimmed : *fSession->Target()->Stream();
  bytes.Seek(0, soFromBeginning);
  return bytes;
}

std::unique_ptr<TStream> RecordedTake::OpenForReading(const std::string& Operation,
                                                      int32_t PieceSize) {
  TStream& bytes = Bytes(Operation);
  // A playback's device thread never shares the stream a post or a save reads.
  if (fTrimmedFile) return fTrimmedFile->OpenForReading();
  if (!fFile->Name().empty() && !fTrimmed) return fFile->OpenForReading();
  auto copy = std::make_unique<TMemoryStream>();
  CopyInPieces(bytes, *copy, PieceSize);
  copy->Seek(0, soFromBeginning);
  return copy;
}

void RecordedTake::Stored() { EndSession(); }

void RecordedTake::Discard() {
  EndSession();
  if (fFeed) {
    fFeed->Stop();
    try {
      fFeed->Take().Remove();
    } catch (const Exception&) {
      // A server out of reach keeps the take as an orphan, which a recovery lists.
    }
    fFeed.reset();
  }
  if (fGuard) fGuard->Finish(true);
  fGuard.reset();
  fFile->Delete();
}

std::string RecordedTake::Leave() {
  // Whatever the session could still write goes into the file first; a failure to do so is
  // the recovery's to mend, so it does not stop the take from being left.
  if (fSession && !fFinishFailed && !fSession->Finish()) {
    fFinishFailed = true;
    fFailure = fSession->FinishFailure();
  }
  std::string where = Where();
  EndSession();
  if (fFeed) {
    fFeed->Stop();
    fFeed->Take().Leave();
  }
  fFeed.reset();
  fGuard.reset();
  *fFile = TakeFile();
  return where;
}

void RecordedTake::KeepOnServer(const std::string& Database) {
  const TakeGuard* guard = fSession ? fSession->Take() : nullptr;
  if (!guard || fFeed)
    throw Exception("The take is not kept recoverable here, so it is not kept on the server");
  TServerTakeRow row;
  std::string reason = "it cannot be opened";
  std::optional<TakeRecord> record;
  if (const int fd = ::open(guard->SidecarPath().c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    record = ReadSidecar(fd, reason);
    ::close(fd);
  }
  if (!record) throw Exception("The take's sidecar cannot be read: " + reason);
  row.table = record->table;
  row.field = record->field;
  row.key = record->key;
  row.description = SidecarText(*record);
  fFeed = std::make_unique<ServerTakeFeed>(CreateServerTake(Database, row), guard->TakePath());
}

TServerTake* RecordedTake::OnServer(const std::string& Operation) {
  if (!fFeed) return nullptr;
  // The finished file is the whole take: what the recording wrote last, and its patched header.
  TStream& bytes = Bytes(Operation);
  // A trimmed take is not the server's: the record gets the trimmed copy.
  if (fTrimmed) return nullptr;
  if (!fFeed->Complete(bytes)) return nullptr;
  return &fFeed->Take();
}

std::string RecordedTake::ServerProblem() const { return fFeed ? fFeed->Problem() : ""; }

}  // namespace fonora
