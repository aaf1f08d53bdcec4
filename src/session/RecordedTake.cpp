// RecordedTake: the session's Finish result decides every use of the finished file, and the
// guard is taken out of the session before it goes.
#include "session/RecordedTake.h"

#include "platform/rtl/SysUtils.h"
#include "recovery/TakeGuard.h"
#include "session/PieceCopy.h"
#include "session/RecordingSession.h"
#include "session/TakeFile.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxTStream.h"

namespace fonora {

RecordedTake::RecordedTake(std::unique_ptr<RecordingSession> Session,
                           std::unique_ptr<TakeFile> File)
    : fFile(File ? std::move(File) : std::make_unique<TakeFile>()), fSession(std::move(Session)) {}

RecordedTake::~RecordedTake() { EndSession(); }

void RecordedTake::EndSession() {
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
}

TStream& RecordedTake::Bytes(const std::string& Operation) {
  Finish(Operation);
  TStream& bytes = *fSession->Target()->Stream();
  bytes.Seek(0, soFromBeginning);
  return bytes;
}

std::unique_ptr<TStream> RecordedTake::OpenForReading(const std::string& Operation,
                                                      int32_t PieceSize) {
  TStream& bytes = Bytes(Operation);
  // A playback's device thread never shares the stream a post or a save reads.
  if (!fFile->Name().empty()) return fFile->OpenForReading();
  auto copy = std::make_unique<TMemoryStream>();
  CopyInPieces(bytes, *copy, PieceSize);
  copy->Seek(0, soFromBeginning);
  return copy;
}

void RecordedTake::Stored() { EndSession(); }

void RecordedTake::Discard() {
  EndSession();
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
  fGuard.reset();
  *fFile = TakeFile();
  return where;
}

}  // namespace fonora
