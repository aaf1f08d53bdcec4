// SPDX-License-Identifier: MIT
// TVxFonora: data link, stored recording, recording and playback verbs, information about the
// stored recording. Every operation runs on the main thread; the device threads' completions
// and failures come back through the event delivery and are matched against the recording or
// playback they belong to, so that a late delivery never ends a newer one.
#include "component/Fonora.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "audio/WaveDevices.h"
#include "codec/UVxACM.h"
#include "component/FonoraState.h"
#include "component/FormClasses.h"
#include "db/BlobBuffer.h"
#include "db/DBTables.h"
#include "db/ServerTake.h"
#include "filer/TypInfo.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeGuard.h"
#include "recovery/TakeRecord.h"
#include "recovery/TakeStore.h"
#include "riff/UVxWaveStream.h"
#include "session/LiveTakeReader.h"
#include "session/PieceCopy.h"
#include "session/PlaybackSession.h"
#include "session/RecordedTake.h"
#include "session/RecordingSession.h"
#include "session/SoundFileImport.h"
#include "session/TakeFile.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxTStream.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {

// TVxFonora's state: destroyed after the destructor's body, its members in reverse order, as
// when they were the component's own.
struct TVxFonora::Impl {
  std::unique_ptr<TFieldDataLink> fDataLink;
  std::unique_ptr<TVxWaveStreamFactory> fFactory;
  std::unique_ptr<TVxWaveFormatPCMStatic> fInputFormat;
  std::unique_ptr<TVxWaveFormatACM> fOutputFormat;
  TVxRecordingType fRecordingType = rtMemory;
  std::string fTemporaryFile;
  std::string fTemporaryFileProblem;  // why TemporaryFile is empty, when it is
  bool fTemporaryFileChosen = false;  // TemporaryFile came from NameTemporaryFile
  bool fCompressionRealtime = false;
  bool fMultithreaded = true;
  int32_t fBufferSizeMS = 2500;
  int32_t fDeviceID = 0;
  int32_t fMaxRecordingTime = 0;
  TNotifyEvent fOnPlayed;
  TNotifyEvent fOnRecorded;
  std::string fDeviceName;
  bool fExactRecordingTime = false;
  bool fStartOnSound = false;
  double fStartThresholdDb = -40;
  int32_t fPreRollMS = 300;
  bool fTrimSilence = false;
  double fTrimThresholdDb = -50;
  TVxSoundLostEvent fOnSoundLost;
  TVxLimitNearEvent fOnLimitNear;
  TVxTakeKeepingStoppedEvent fOnTakeKeepingStopped;
  std::string fStoppedAt;          // the limit the last take stopped at
  std::string fStoredTrimProblem;  // why the take stored last was not trimmed
  // What records, waits and plays (FonoraState.h lists the states and their transitions).
  TVxFonoraState fState = TVxFonoraState::stIdle;
  // The take recorded or waiting (session, file or memory, crash guard).
  std::unique_ptr<RecordedTake> fTake;
  // The take copied into the field, kept until the record's commit returned.
  std::unique_ptr<RecordedTake> fStoredTake;
  bool fServerTake = false;
  std::string fServerTakeProblem;  // why the take could not be kept on the server
  std::string fLiveTakeEnded;      // how the last live playback ended
  std::string fTakeProblem;        // why the recording's take could not be described
  // Playback: the session (blob stream or take file, its adapter, read chain, thread).
  std::unique_ptr<PlaybackSession> fPlayback;
};

namespace {

using namespace fonora_state;
using S = TVxFonoraState;

// A file descriptor owned by the stream: closed when the stream goes.
class TOwnedHandleStream : public THandleStream {
 public:
  using THandleStream::THandleStream;
  ~TOwnedHandleStream() override {
    if (fHandle >= 0) ::close(fHandle);
  }
};

}  // namespace

const TTypeInfo* TypeInfoOf(TVxRecordingType*) {
  static const TTypeInfo info =
      TTypeInfo::Enumeration("TVxRecordingType", {"rtMemory", "rtTemporaryFile"});
  return &info;
}

// ---- construction and destruction -------------------------------------------------------------

TVxFonora::TVxFonora(TComponent* AOwner) : TComponent(AOwner), fImpl(std::make_unique<Impl>()) {
  // Device events reach the component through the delivery thread: it runs from the first
  // component on, whether or not the program started it.
  EnsureSyncThread();
  fImpl->fRecordingType = rtMemory;
  NameTemporaryFile();
  fImpl->fBufferSizeMS = 2500;
  fImpl->fFactory = std::make_unique<TVxWaveStreamFactory>();
  fImpl->fMultithreaded = true;
  fImpl->fInputFormat = std::make_unique<TVxWaveFormatPCMStatic>();
  fImpl->fOutputFormat = std::make_unique<TVxWaveFormatACM>();
  fImpl->fDataLink = std::make_unique<TFieldDataLink>();
  fImpl->fDataLink->SetControl(nullptr);
  fImpl->fDataLink->OnDataChange = [this](TObject* Sender) { DataChange(Sender); };
  fImpl->fDataLink->OnUpdateData = [this](TObject* Sender) { UpdateData(Sender); };
  fImpl->fDataLink->OnEditingChange = [this](TObject* Sender) { EditingChange(Sender); };
}

TVxFonora::~TVxFonora() {
  // Nothing may reach the component from here on: its own deliveries still queued are
  // withdrawn, and the sessions' reports end with the sessions.
  WithdrawNotifyEvents(this);
  try {
    EndPlayback();
    EndRecording();
  } catch (...) {
    // Ending cannot raise out of a destructor; the threads report their own failures.
  }
  try {
    DiscardRecording();
  } catch (...) {
  }
  // A take copied into a record that never committed stays on disk for a later recovery.
  fImpl->fStoredTake.reset();
  fImpl->fDataLink->OnDataChange = nullptr;
  fImpl->fDataLink->OnUpdateData = nullptr;
  fImpl->fDataLink->OnEditingChange = nullptr;
  fImpl->fDataLink.reset();
  fImpl->fFactory.reset();
  fImpl->fInputFormat.reset();
  fImpl->fOutputFormat.reset();
}

// ---- properties -------------------------------------------------------------------------------

std::string TVxFonora::DataField() const { return fImpl->fDataLink->FieldName(); }

void TVxFonora::SetDataField(const std::string& Value) { fImpl->fDataLink->SetFieldName(Value); }

TDataSource* TVxFonora::DataSource() const { return fImpl->fDataLink->DataSource(); }

void TVxFonora::SetDataSource(TDataSource* Value) {
  TDataSource* old = fImpl->fDataLink->DataSource();
  if (old == Value) return;
  fImpl->fDataLink->SetDataSource(Value);
  if (old) old->RemoveFreeNotification(this);
  if (Value) Value->FreeNotification(this);
}

void TVxFonora::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && fImpl->fDataLink && AComponent == DataSource())
    SetDataSource(nullptr);
}

void TVxFonora::SetRecordingType(TVxRecordingType Value) {
  if (Records(fImpl->fState)) throw Exception("Stop recording before setting RecordingType!");
  fImpl->fRecordingType = Value;
}

void TVxFonora::SetServerTake(bool Value) {
  if (Records(fImpl->fState)) throw Exception("Stop recording before setting ServerTake!");
  fImpl->fServerTake = Value;
}

bool TVxFonora::TakeOnServer() const { return fImpl->fTake && fImpl->fTake->KeptOnServer(); }

std::string TVxFonora::ServerTakeProblem() const {
  if (!fImpl->fServerTakeProblem.empty() || !fImpl->fTake) return fImpl->fServerTakeProblem;
  return fImpl->fTake->ServerProblem();
}

// A take that cannot be kept on the server records as it would without the setting.
void TVxFonora::KeepTakeOnServer() {
  fImpl->fServerTakeProblem.clear();
  auto* table = dynamic_cast<TTable*>(fImpl->fDataLink->DataSet());
  if (!fImpl->fServerTake || table == nullptr || !ServerTakesPossible(table->DatabaseName()))
    return;
  try {
    fImpl->fTake->KeepOnServer(table->DatabaseName());
  } catch (const Exception& e) {
    fImpl->fServerTakeProblem = e.Message();
  }
}

void TVxFonora::SetTemporaryFile(const std::string& Value) {
  if (Records(fImpl->fState)) throw Exception("Stop recording before setting TemporaryFile!");
  fImpl->fTemporaryFile = Value;
  fImpl->fTemporaryFileChosen = false;
  fImpl->fTemporaryFileProblem.clear();
}

void TVxFonora::SetInputFormat(TVxWaveFormatPCMStatic* Value) {
  if (Value && Value != fImpl->fInputFormat.get())
    fImpl->fInputFormat->WaveFormat()->Assign(Value->WaveFormat());
}

void TVxFonora::SetOutputFormat(TVxWaveFormatACM* Value) {
  if (Value && Value != fImpl->fOutputFormat.get())
    fImpl->fOutputFormat->WaveFormat()->Assign(Value->WaveFormat());
}

bool TVxFonora::FieldBound() const {
  TField* f = fImpl->fDataLink ? fImpl->fDataLink->Field() : nullptr;
  return f != nullptr && f->IsBlob();
}

// ---- the temporary file -----------------------------------------------------------------------

// The directory is the private cache directory. The search ends: after a few random names
// every candidate is tried in turn, and when all are taken the name stays empty with the reason
// kept for the recording that would need it.
void TVxFonora::NameTemporaryFile() {
  std::string dir;
  try {
    dir = FonoraCacheDir();
  } catch (const Exception& e) {
    fImpl->fTemporaryFile.clear();
    fImpl->fTemporaryFileChosen = false;
    fImpl->fTemporaryFileProblem = "No temporary recording file: " + e.Message();
    return;
  }
  if (dir.empty() || dir.back() != '/') dir += '/';
  for (int attempt = 0; attempt < TakeFile::kCandidateCount; ++attempt) {
    const std::string candidate = TakeFile::CandidateName(dir, attempt);
    if (TakeFile::NameTaken(candidate)) continue;
    fImpl->fTemporaryFile = candidate;
    fImpl->fTemporaryFileProblem.clear();
    fImpl->fTemporaryFileChosen = true;
    return;
  }
  fImpl->fTemporaryFile.clear();
  fImpl->fTemporaryFileProblem = Format(
      "No free name for a temporary recording file in %s: __REC__.tmp and __rec__.100 to "
      "__rec__.599 are all taken",
      dir);
  fImpl->fTemporaryFileChosen = false;
}

// ---- stored recording -------------------------------------------------------------------------

std::unique_ptr<TStream> TVxFonora::OpenFieldForReading() {
  TField* f = fImpl->fDataLink->Field();
  return f->DataSet()->CreateBlobStream(f, bmRead);
}

bool TVxFonora::HasData() {
  if (Plays(fImpl->fState)) return true;
  if (!FieldBound()) return false;
  return OpenFieldForReading()->Size() > 0;
}

bool TVxFonora::Pending() const { return Waits(fImpl->fState); }

bool TVxFonora::PlayingPending() const { return fImpl->fState == S::stPlayingTake; }

void TVxFonora::Move(TVxFonoraState To) {
  if (!Allowed(fImpl->fState, To))
    throw std::logic_error("TVxFonora: no transition from state " +
                           std::to_string(static_cast<int>(fImpl->fState)) + " to " +
                           std::to_string(static_cast<int>(To)));
  fImpl->fState = To;
}

// Copies the finished take into the field's record buffer in pieces.
void TVxFonora::StoreCopy(TField* F) {
  TStream& take = fImpl->fTake->Bytes("StoreRecording");
  std::unique_ptr<TStream> blob = F->DataSet()->CreateBlobStream(F, bmWrite);
  const int64_t copied = CopyInPieces(take, *blob, TransferBlockSize);
  if (copied < take.Size())
    throw Exception(Format("Cannot read the recording back from its %s (%d of %d bytes)",
                           fImpl->fTake->FileName().empty() ? "memory" : "temporary file",
                           static_cast<int32_t>(copied), take.Size()));
  blob->Flush();
}

void TVxFonora::StoreRecording() {
  if (FieldBound()) {
    TField* f = fImpl->fDataLink->Field();
    // The field's change, reported when the blob stream closes, must not drop the take: only a
    // copy that is known complete does (below).
    Move(S::stStoring);
    try {
      // Finishing completes the WAVE file; a take whose end could not be written is not
      // stored as if whole.
      if (TServerTake* server = fImpl->fTake->OnServer("StoreRecording")) {
        // The take lies on the server whole: the record points at it when it is posted.
        auto held = std::make_shared<TBlobBuffer>(f->DataSet()->BlobSpillThreshold());
        held->HoldServerObject(server->Object(), server->Size(),
                               [server](int64_t Pos, void* Buffer, int32_t Count) {
                                 return server->ReadAt(Pos, Buffer, Count);
                               });
        f->DataSet()->SetBlobBuffer(f, std::move(held));
      } else {
        StoreCopy(f);
      }
    } catch (...) {
      // The take stays waiting, and the next post must store it again.
      Move(S::stWaiting);
      fImpl->fDataLink->Modified();
      throw;
    }
    // The take is now in the record buffer, which the commit has yet to store: it stays on disk
    // until the record leaves editing (EditingChange). One this record held before is replaced.
    DeleteStoredTake();
    fImpl->fStoredTrimProblem = fImpl->fTake->TrimProblem();
    fImpl->fTake->Stored();
    fImpl->fStoredTake = std::move(fImpl->fTake);
    Move(S::stIdle);
  }
  DiscardRecording();
}

void TVxFonora::SavePendingRecording(const std::string& FileName) {
  if (!Pending()) throw Exception("No recording is waiting to be stored");
  const int fd =
      ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("Cannot create file %s. %s", FileName, SysErrorMessage(err)));
  }
  TOwnedHandleStream file(fd);
  try {
    SavePendingRecording(&file);
    if (::fsync(fd) != 0) throw Exception(Format("Cannot write file %s", FileName));
  } catch (...) {
    ::unlink(FileName.c_str());
    throw;
  }
}

void TVxFonora::SavePendingRecording(TStream* Stream) {
  if (!Pending()) throw Exception("No recording is waiting to be stored");
  CopyInPieces(fImpl->fTake->Bytes("SavePendingRecording"), *Stream, TransferBlockSize);
}

std::unique_ptr<TStream> TVxFonora::OpenPendingRecording() {
  if (!Pending()) throw Exception("No recording is waiting to be stored");
  return fImpl->fTake->OpenForReading("OpenPendingRecording", TransferBlockSize);
}

// Every take that is dropped goes through here.
void TVxFonora::DiscardRecording() {
  if (fImpl->fState != S::stWaiting) return;
  std::unique_ptr<RecordedTake> take = std::move(fImpl->fTake);
  Move(S::stIdle);
  if (take) take->Discard();
}

void TVxFonora::DeleteStoredTake() {
  if (fImpl->fStoredTake) fImpl->fStoredTake->Discard();
  fImpl->fStoredTake.reset();
}

std::string TVxFonora::TakeKeepingProblem() const {
  if (!fImpl->fTake || !fImpl->fTake->Session()) return "";
  return fImpl->fTakeProblem.empty() ? fImpl->fTake->Session()->KeepProblem() : fImpl->fTakeProblem;
}

void TVxFonora::ReportTakeKeepingStopped(const std::string& Reason, int64_t KeptMs) {
  if (!fImpl->fOnTakeKeepingStopped) return;
  TVxTakeKeepingStoppedEvent handler = fImpl->fOnTakeKeepingStopped;
  PostNotifyEvent(
      this, [handler, Reason, KeptMs](TObject* Sender) { handler(Sender, Reason, KeptMs); }, this);
}

std::string TVxFonora::LeaveTakeForRecovery() {
  std::string path;
  if (fImpl->fStoredTake) path = fImpl->fStoredTake->Where();
  if (fImpl->fTake && fImpl->fTake->Session() && fImpl->fTake->Session()->Take())
    path = fImpl->fTake->Where();
  if (path.empty()) return path;
  // The take's own playback reads its file: it ends first.
  if (fImpl->fState == S::stPlayingTake) EndPlayback();
  EndRecording();
  // Neither guard nor file is deleted from here on.
  if (fImpl->fTake) {
    std::unique_ptr<RecordedTake> take = std::move(fImpl->fTake);
    Move(fImpl->fState == S::stPlayingOverTake ? S::stPlaying : S::stIdle);
    take->Leave();
  }
  if (fImpl->fStoredTake) fImpl->fStoredTake->Leave();
  fImpl->fStoredTake.reset();
  return path;
}

void TVxFonora::ExportToFile(const std::string& FileName) {
  if (!FieldBound()) return;
  TFileStream file(FileName, fmCreate);
  ExportToStream(&file);
}

void TVxFonora::ExportToStream(TStream* Stream) {
  if (!FieldBound()) return;
  std::unique_ptr<TStream> blob = OpenFieldForReading();
  blob->Seek(0, soFromBeginning);
  CopyInPieces(*blob, *Stream, TransferBlockSize);
  Stream->Flush();
}

void TVxFonora::ImportFromFile(const std::string& FileName) {
  if (!FieldBound()) return;
  TFileStream file(FileName, fmOpenRead);
  ImportFromStream(&file);
}

void TVxFonora::ImportFromStream(TStream* Stream) {
  if (!FieldBound()) return;
  fImpl->fDataLink->Edit();
  fImpl->fDataLink->Modified();
  TField* f = fImpl->fDataLink->Field();
  std::unique_ptr<TStream> blob = f->DataSet()->CreateBlobStream(f, bmWrite);
  CopyInPieces(*Stream, *blob, TransferBlockSize);
  blob->Flush();
}

void TVxFonora::ImportConvertedFromFile(const std::string& FileName, TVxWaveFormat* Format) {
  if (!FieldBound()) return;
  TFileStream file(FileName, fmOpenRead);
  // Converted in full before the field is touched, so that a refusal leaves it as it was.
  TMemoryStream converted;
  SoundFileImportSettings settings;
  settings.stored = Format != nullptr ? Format : fImpl->fOutputFormat->WaveFormat();
  settings.realtime = fImpl->fCompressionRealtime;
  const SoundFileImportOutcome outcome = ImportSoundFile(&file, &converted, settings);
  if (outcome.result != SoundFileImportOutcome::ok)
    throw Exception(SoundFileImportText(outcome, FileName, settings.stored));
  converted.Seek(0, soFromBeginning);
  ImportFromStream(&converted);
}

// ---- data-link events -------------------------------------------------------------------------

void TVxFonora::DataChange(TObject*) {
  Stop();
  DiscardRecording();
}

void TVxFonora::EditingChange(TObject*) {
  if (fImpl->fDataLink->Editing()) return;
  Stop();
  // The record left editing with its data set open: posted (the commit returned) or cancelled.
  // Either way the take copied into it is no longer needed. Anything else (a link that was
  // detached, say) leaves the take for a later recovery.
  TDataSet* ds = fImpl->fDataLink->DataSet();
  if (fImpl->fStoredTake)
    if (ds != nullptr && ds->Active() && ds->State() == dsBrowse) DeleteStoredTake();
}

// A recording, running or stopped, is written into the field when the record is posted: the
// playback ends first, then a recording that runs beside it, then the take is stored.
void TVxFonora::UpdateData(TObject*) {
  EndPlayback();
  EndRecording();
  if (fImpl->fState == S::stWaiting) StoreRecording();
}

// ---- recording --------------------------------------------------------------------------------

std::unique_ptr<TStream> TVxFonora::CreateTargetFile(TakeFile& File) {
  if (fImpl->fRecordingType != rtTemporaryFile) return nullptr;
  if (fImpl->fTemporaryFile.empty())
    throw Exception(fImpl->fTemporaryFileProblem.empty() ? "No temporary recording file is named"
                                                         : fImpl->fTemporaryFileProblem);
  // A name the application gave is created or emptied, as it asked; but a take kept there for
  // recovery (of an earlier run) is never emptied. This component's own take copied into the
  // unposted record is replaced, as a new recording replaces it in the record.
  if (!fImpl->fTemporaryFileChosen) {
    if (fImpl->fStoredTake && fImpl->fStoredTake->FileName() == fImpl->fTemporaryFile)
      DeleteStoredTake();
    if (TakeIsKept(fImpl->fTemporaryFile))
      throw Exception(
          Format("Cannot create file %s. A recording of an earlier run is kept there for recovery",
                 fImpl->fTemporaryFile));
    return File.OpenNamed(fImpl->fTemporaryFile);
  }
  // A name of our own is created exclusively: when another recording (of this or another
  // process) has taken it meanwhile, the next free name of the same scheme is used.
  const size_t slash = fImpl->fTemporaryFile.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "" : fImpl->fTemporaryFile.substr(0, slash + 1);
  std::string first = fImpl->fTemporaryFile;
  auto nameFor = [&](int Attempt) {
    return Attempt == 0 ? first : TakeFile::CandidateName(dir, Attempt);
  };
  std::unique_ptr<TStream> file = File.CreateOwn(nameFor, TakeFile::kCandidateCount);
  fImpl->fTemporaryFile = File.Name();
  return file;
}

void TVxFonora::SetTakeLimits(RecordingSettings& Settings, const std::string& TakeFileName) {
  Settings.limitMS = fImpl->fMaxRecordingTime > 0 ? fImpl->fMaxRecordingTime : 0;
  if (fImpl->fExactRecordingTime && Settings.limitMS > 0) {
    const int64_t rate = fImpl->fInputFormat->WaveFormat()->SamplesPerSec();
    Settings.exactFrames = std::max<int64_t>(1, (int64_t(Settings.limitMS) * rate + 500) / 1000);
    // The session stops the device just past the cut; OnRecorded follows as at the other cut.
    Settings.limitMS = 0;
  }
  TDataSet* ds = fImpl->fDataLink->DataSet();
  if (ds != nullptr && ds->Active() && ds->MaxBlobSize() > 0) {
    // Streams count in 32 bits, so no target grows past that either.
    Settings.limits.valueBytes = std::min<int64_t>(ds->MaxBlobSize(), INT32_MAX);
    Settings.limits.valueName = "the database's largest value";
  }
  // A take kept on the server is bounded by what keeps it there too.
  auto* table = dynamic_cast<TTable*>(ds);
  if (fImpl->fServerTake && table != nullptr && ServerTakesPossible(table->DatabaseName())) {
    const TServerTakeBound bound =
        ServerTakeBound(table->DatabaseName(), table->TableName(), DataField());
    Settings.limits.serverBytes = bound.bytes;
    Settings.limits.serverName = bound.what;
  }
  // Where the take's bytes are kept on disk while it records: its temporary file, or the
  // journal of a recording held in memory.
  if (fImpl->fRecordingType == rtTemporaryFile && !TakeFileName.empty()) {
    const size_t slash = TakeFileName.rfind('/');
    Settings.limits.diskFolder = slash == std::string::npos ? "." : TakeFileName.substr(0, slash);
  } else if (Settings.keep) {
    Settings.limits.diskFolder = Settings.keepFolder;
  }
}

bool TVxFonora::ChooseDevice(int32_t* Device) const {
  const UINT devices = waveInGetNumDevs();
  if (devices == 0) return false;
  if (fImpl->fDeviceName.empty()) {
    if (fImpl->fDeviceID > static_cast<int64_t>(devices) - 1) return false;
    *Device = fImpl->fDeviceID;
    return true;
  }
  UINT found = 0;
  if (waveInFindDevice(fImpl->fDeviceName, &found) != MMSYSERR_NOERROR) return false;
  *Device = static_cast<int32_t>(found);
  return true;
}

int32_t TVxFonora::SoundLossCount() const {
  return fImpl->fTake && fImpl->fTake->Session() ? fImpl->fTake->Session()->LossCount() : 0;
}

int64_t TVxFonora::SoundLostMs() const {
  return fImpl->fTake && fImpl->fTake->Session() ? fImpl->fTake->Session()->LostMs() : 0;
}

std::vector<TakeLimit> TVxFonora::RecordingLimits() const {
  return fImpl->fTake && fImpl->fTake->Session() ? fImpl->fTake->Session()->Limits()
                                                 : std::vector<TakeLimit>{};
}

std::string TVxFonora::RecordingStoppedAt() const {
  if (Records(fImpl->fState)) return "";
  if (fImpl->fTake && fImpl->fTake->Session())
    if (const TakeLimit* at = fImpl->fTake->Session()->StoppedAtLimit()) return at->what;
  return fImpl->fStoppedAt;
}

void TVxFonora::PauseRecording() {
  if (Records(fImpl->fState)) fImpl->fTake->Session()->Pause();
}

void TVxFonora::ResumeRecording() {
  if (Records(fImpl->fState)) fImpl->fTake->Session()->Resume();
}

bool TVxFonora::RecordingPaused() const {
  return Records(fImpl->fState) && fImpl->fTake->Session()->Paused();
}

bool TVxFonora::WaitingForSound() const {
  return Records(fImpl->fState) && fImpl->fTake->Session()->WaitingForSound();
}

std::string TVxFonora::SilenceTrimProblem() const {
  return fImpl->fTake ? fImpl->fTake->TrimProblem() : fImpl->fStoredTrimProblem;
}

void TVxFonora::ReleaseRecordingAttempt() {
  std::unique_ptr<RecordedTake> take = std::move(fImpl->fTake);
  if (Records(fImpl->fState)) Move(S::stIdle);
  if (take) take->Discard();
}

// The take is described for recovery only in a table the tool and the demo can reopen.
void TVxFonora::DescribeTake(RecordingSettings& Settings, const std::string& TakeFileName) {
  fImpl->fTakeProblem.clear();
  auto* table = dynamic_cast<TTable*>(fImpl->fDataLink->DataSet());
  if (table == nullptr) return;
  try {
    TakeRecord r = fonora::DescribeTake(*table, fImpl->fDataLink->FieldName());
    if (fImpl->fRecordingType == rtTemporaryFile)
      Settings.keepPath = TakeFileName;
    else
      Settings.keepFolder = FonoraCacheDir();
    Settings.keep = std::move(r);
  } catch (const Exception& e) {
    fImpl->fTakeProblem = e.Message();
  }
}

bool TVxFonora::StartRecording() {
  if (Plays(fImpl->fState) || Records(fImpl->fState)) return false;
  int32_t device = 0;
  if (!ChooseDevice(&device)) return false;
  if (!FieldBound()) return false;
  DiscardRecording();
  fImpl->fStoppedAt.clear();
  fImpl->fStoredTrimProblem.clear();

  try {
    auto file = std::make_unique<TakeFile>();
    RecordingSettings settings;
    settings.factory = fImpl->fFactory.get();
    settings.device = device;
    settings.input = fImpl->fInputFormat->WaveFormat();
    settings.stored = fImpl->fOutputFormat->WaveFormat();
    settings.realtime = fImpl->fCompressionRealtime;
    settings.threadStage = fImpl->fMultithreaded;
    settings.bufferMS = fImpl->fBufferSizeMS;
    settings.deviceBufferSeconds = fImpl->fBufferSizeMS / 1000 + 1;
    settings.file = CreateTargetFile(*file);
    DescribeTake(settings, file->Name());
    SetTakeLimits(settings, file->Name());
    if (fImpl->fStartOnSound) {
      settings.startOnSoundDb = fImpl->fStartThresholdDb;
      settings.preRollMS = fImpl->fPreRollMS;
    }
    settings.soundLost = [this](const SoundLoss& Loss) {
      if (!fImpl->fOnSoundLost) return;
      TVxSoundLostEvent handler = fImpl->fOnSoundLost;
      PostNotifyEvent(
          this, [handler, Loss](TObject* Sender) { handler(Sender, Loss); }, this);
    };
    settings.limitNear = [this](const TakeLimit& Limit, int64_t LeftMs) {
      if (!fImpl->fOnLimitNear) return;
      TVxLimitNearEvent handler = fImpl->fOnLimitNear;
      PostNotifyEvent(
          this, [handler, Limit, LeftMs](TObject* Sender) { handler(Sender, Limit, LeftMs); },
          this);
    };
    settings.keepingStopped = [this](const std::string& Reason, int64_t KeptMs) {
      ReportTakeKeepingStopped(Reason, KeptMs);
    };
    settings.events.ended = [this] { RecordingLimitReached(); };
    settings.events.failed = [this](const Exception& Failure) { DeviceFailed(false, Failure); };
    fImpl->fTake = std::make_unique<RecordedTake>(
        std::make_unique<RecordingSession>(std::move(settings)), std::move(file));
    if (fImpl->fTrimSilence) fImpl->fTake->SetTrimSilence(fImpl->fTrimThresholdDb);
    if (!fImpl->fTake->Session()->Ready()) {
      ReleaseRecordingAttempt();
      return false;
    }
    if (!fImpl->fDataLink->Edit()) {
      TDataSet* data = fImpl->fDataLink->DataSet();
      const std::string why = data ? data->ModifyRefusal() : "";
      throw Exception(Format("Cannot record into field '%s': the record cannot be edited%s",
                             fImpl->fDataLink->FieldName(), why.empty() ? "" : " (" + why + ")"));
    }
    fImpl->fDataLink->Modified();
    Move(S::stRecording);
    fImpl->fTake->Session()->Start();
    // A take that could not even be described for recovery is not kept from the start.
    if (!fImpl->fTakeProblem.empty()) ReportTakeKeepingStopped(fImpl->fTakeProblem, 0);
    KeepTakeOnServer();
  } catch (...) {
    // Nothing of the attempt stays: no thread, chain, target or temporary file, and nothing
    // waiting, so the field keeps its content.
    ReleaseRecordingAttempt();
    throw;
  }
  return true;
}

void TVxFonora::EndPlayback() {
  if (!Plays(fImpl->fState)) return;
  if (const LiveTakeReader* live = fImpl->fPlayback->Live()) {
    const auto how = live->HowEnded();
    fImpl->fLiveTakeEnded = LiveTakeEndingText(
        how == LiveTakeReader::Ending::running ? LiveTakeReader::Ending::stopped : how);
    if (!live->Problem().empty()) fImpl->fLiveTakeEnded += ": " + live->Problem();
  }
  // The device stops, then the chain goes before the stream it reads.
  fImpl->fPlayback.reset();
  Move(WithoutPlayback(fImpl->fState));
}

void TVxFonora::EndRecording() {
  if (!Records(fImpl->fState)) return;
  Move(WithRecordingStopped(fImpl->fState));
  // The device stops and the buffers it still holds are written into the chain.
  fImpl->fTake->Session()->Stop();
  if (const TakeLimit* at = fImpl->fTake->Session()->StoppedAtLimit()) fImpl->fStoppedAt = at->what;
}

void TVxFonora::Stop() {
  if (Plays(fImpl->fState))
    EndPlayback();
  else if (Records(fImpl->fState))
    EndRecording();
}

bool TVxFonora::Play() { return PlayFromMS(0); }

bool TVxFonora::PlayFromMS(int64_t PositionMS) {
  if (Plays(fImpl->fState) || fImpl->fState == S::stStoring) return false;
  if (!FieldBound()) return false;
  return StartPlayback(OpenFieldForReading(), PositionMS, false);
}

bool TVxFonora::PlayPendingRecording() {
  if (fImpl->fState != S::stWaiting) return false;
  return StartPlayback(OpenPendingRecording(), 0, true);
}

bool TVxFonora::PlayLiveTake() {
  if (Plays(fImpl->fState) || Records(fImpl->fState) || fImpl->fState == S::stStoring) return false;
  if (!FieldBound()) return false;
  auto* table = dynamic_cast<TTable*>(fImpl->fDataLink->DataSet());
  if (table == nullptr || !ServerTakesPossible(table->DatabaseName())) return false;
  const std::optional<int64_t> key = table->RecordKey();
  if (!key) return false;
  const std::vector<TServerTakeRow> takes =
      ServerTakesInProgress(table->DatabaseName(), table->TableName(), DataField(), *key);
  if (takes.empty()) return false;
  auto live = std::make_unique<LiveTakeReader>(
      ListenToServerTake(table->DatabaseName(), takes.front().object), LiveTakeDelayMS);
  fImpl->fLiveTakeEnded.clear();
  return StartPlayback(nullptr, 0, false, std::move(live));
}

std::string TVxFonora::LiveTakeDescription() const {
  const LiveTakeReader* live = Plays(fImpl->fState) ? fImpl->fPlayback->Live() : nullptr;
  if (live == nullptr) return "";
  return Format("the take of %s on %s, %.1f s behind", live->Row().role, live->Row().host,
                double(live->BehindMs()) / 1000);
}

bool TVxFonora::StartPlayback(std::unique_ptr<TStream> Source, int64_t PositionMS, bool OfTheTake,
                              std::unique_ptr<LiveTakeReader> Live) {
  PlaybackSettings settings;
  settings.factory = fImpl->fFactory.get();
  settings.device = 0;
  settings.source = std::move(Source);
  settings.live = std::move(Live);
  settings.realtime = true;
  settings.threadStage = false;
  settings.startMS = PositionMS;
  settings.events.ended = [this] { PlayingDone(); };
  settings.events.failed = [this](const Exception& Failure) { DeviceFailed(true, Failure); };
  auto playback = std::make_unique<PlaybackSession>(std::move(settings));
  if (!playback->Ready()) return false;
  playback->Start();
  fImpl->fPlayback = std::move(playback);
  Move(WithPlayback(fImpl->fState, OfTheTake));
  return true;
}

void TVxFonora::Pause() {
  if (Plays(fImpl->fState)) fImpl->fPlayback->Pause();
}

void TVxFonora::Resume() {
  if (Plays(fImpl->fState)) fImpl->fPlayback->Resume();
}

bool TVxFonora::SeekMS(int64_t PositionMS) {
  if (!Plays(fImpl->fState)) return false;
  if (fImpl->fPlayback->SeekMS(PositionMS)) return true;
  EndPlayback();
  return false;
}

TVxAudioState TVxFonora::GetState() const {
  if (Plays(fImpl->fState)) return fImpl->fPlayback->Paused() ? asPaused : asPlaying;
  if (Records(fImpl->fState)) return asRecording;
  return asIdle;
}

int64_t TVxFonora::GetPositionMS() const {
  if (Plays(fImpl->fState)) return fImpl->fPlayback->PositionMS();
  if (Records(fImpl->fState)) return fImpl->fTake->Session()->PositionMS();
  return -1;
}

std::vector<float> TVxFonora::GetPeakLevels() const {
  std::vector<float> levels;
  if (Plays(fImpl->fState)) {
    for (int c = 0; c < fImpl->fPlayback->Channels(); ++c)
      levels.push_back(fImpl->fPlayback->PeakLevel(c));
  } else if (Records(fImpl->fState)) {
    const RecordingSession* session = fImpl->fTake->Session();
    for (int c = 0; c < session->Channels(); ++c) levels.push_back(session->PeakLevel(c));
  }
  return levels;
}

// Reports reach the component only from its current sessions: a session that has been ended
// reports nothing more.
void TVxFonora::PlayingDone() {
  if (!Plays(fImpl->fState)) return;
  Stop();
  if (fImpl->fOnPlayed) PostNotifyEvent(this, fImpl->fOnPlayed, this);
}

void TVxFonora::RecordingLimitReached() {
  if (!Records(fImpl->fState)) return;
  if (fImpl->fOnRecorded) PostNotifyEvent(this, fImpl->fOnRecorded, this);
}

// A device thread failed while it ran: that playback or recording ends as Stop ends it (a
// recording keeps what it holds, pending), and the failure goes to the application's
// exception handling, with its message and the system's reason as the device thread knew them.
void TVxFonora::DeviceFailed(bool Playback, const Exception& Failure) {
  if (Playback)
    EndPlayback();
  else
    EndRecording();
  throw Failure;
}

// ---- recording information --------------------------------------------------------------------

// Each question reads the field afresh, in one open and one header parse.
RecordingInfo TVxFonora::StoredRecordingInfo() { return StoredRecordingInfo(false); }

RecordingInfo TVxFonora::StoredRecordingInfo(bool WithLoudness) {
  if (!FieldBound()) return {};
  std::unique_ptr<TStream> blob = OpenFieldForReading();
  return RecordingInfo::Read(blob.get(), true, WithLoudness);
}

int32_t TVxFonora::GetLength() {
  if (!FieldBound()) return -1;
  const RecordingInfo info = RecordingInfo::Read(OpenFieldForReading().get(), false);
  if (!info.Readable()) return -1;
  return static_cast<int32_t>(std::min<int64_t>(info.dataBytes, INT32_MAX));
}

float TVxFonora::GetDuration() {
  if (!FieldBound()) return -1;
  return RecordingInfo::Read(OpenFieldForReading().get(), false).DurationByRate();
}

bool TVxFonora::GetFormatText(std::string& Text) {
  const RecordingInfo info = StoredRecordingInfo();
  if (!info.Readable()) return false;
  Text = info.formatText;
  return true;
}

bool TVxFonora::GetStreamParams(uint16_t& FormatTag, int32_t& AvgBytesPerSec,
                                int32_t& SamplesPerSec, int32_t& BitsPerSample, int32_t& Channels) {
  if (!FieldBound()) return false;
  const RecordingInfo info = RecordingInfo::Read(OpenFieldForReading().get(), false);
  if (!info.Readable()) return false;
  TVxWaveFormat* w = info.format.get();
  FormatTag = w->FormatTag();
  AvgBytesPerSec = static_cast<int32_t>(w->AvgBytesPerSec());
  SamplesPerSec = static_cast<int32_t>(w->SamplesPerSec());
  BitsPerSample = w->BitsPerSample();
  Channels = w->Channels();
  return true;
}

void TVxFonora::ChooseCompressor() {
  std::unique_ptr<TVxACMFormatChoose> dialog = HVxACMFormat::CreateFormatChoose();
  dialog->SetInitialFormat(fImpl->fOutputFormat->WaveFormat());
  dialog->SetOwnerWindow(0);
  if (std::unique_ptr<TVxWaveFormat> chosen = dialog->Execute())
    fImpl->fOutputFormat->WaveFormat()->Assign(chosen.get());
}

void TVxFonora::GetCompressorText(std::string& Text) {
  TVxWaveFormat* w = fImpl->fOutputFormat->WaveFormat();
  RVxACMFormatTagDetails tag;
  RVxACMFormatDetails details;
  GetACMFormatTagDetails(w->FormatTag(), tag);
  GetACMFormatDetails(w, details);
  Text = Format("%s, %s", tag.Name, details.Name);
}

// ---- published properties for the filer --------------------------------------------------------

const TClassInfo* ClassInfoOf(TVxFonora*) {
  static const TClassInfo* info =
      TClassDef<TVxFonora>("TVxFonora", nullptr)
          .Property("DataField", &TVxFonora::DataField, &TVxFonora::SetDataField)
          .Property("DataSource", &TVxFonora::DataSource, &TVxFonora::SetDataSource)
          .Property("RecordingType", &TVxFonora::RecordingType, &TVxFonora::SetRecordingType)
          .Property("TemporaryFile", &TVxFonora::TemporaryFile, &TVxFonora::SetTemporaryFile)
          .Property("CompressionRealtime", &TVxFonora::CompressionRealtime,
                    &TVxFonora::SetCompressionRealtime)
          .Property("Multithreaded", &TVxFonora::Multithreaded, &TVxFonora::SetMultithreaded)
          .Property("BufferSizeMS", &TVxFonora::BufferSizeMS, &TVxFonora::SetBufferSizeMS)
          .Property("DeviceID", &TVxFonora::DeviceID, &TVxFonora::SetDeviceID)
          .Property("MaxRecordingTime", &TVxFonora::MaxRecordingTime,
                    &TVxFonora::SetMaxRecordingTime)
          .Property("OnPlayed", &TVxFonora::OnPlayed, &TVxFonora::SetOnPlayed)
          .Property("OnRecorded", &TVxFonora::OnRecorded, &TVxFonora::SetOnRecorded)
          .Property("InputFormat", &TVxFonora::InputFormat, nullptr)
          .Property("OutputFormat", &TVxFonora::OutputFormat, nullptr)
          .Done();
  return info;
}

// ---- settings kept in the state ----

TVxRecordingType TVxFonora::RecordingType() const { return fImpl->fRecordingType; }
const std::string& TVxFonora::TemporaryFile() const { return fImpl->fTemporaryFile; }
bool TVxFonora::CompressionRealtime() const { return fImpl->fCompressionRealtime; }
void TVxFonora::SetCompressionRealtime(bool Value) { fImpl->fCompressionRealtime = Value; }
bool TVxFonora::Multithreaded() const { return fImpl->fMultithreaded; }
void TVxFonora::SetMultithreaded(bool Value) { fImpl->fMultithreaded = Value; }
int32_t TVxFonora::BufferSizeMS() const { return fImpl->fBufferSizeMS; }
void TVxFonora::SetBufferSizeMS(int32_t Value) { fImpl->fBufferSizeMS = Value; }
int32_t TVxFonora::DeviceID() const { return fImpl->fDeviceID; }
void TVxFonora::SetDeviceID(int32_t Value) { fImpl->fDeviceID = Value; }
int32_t TVxFonora::MaxRecordingTime() const { return fImpl->fMaxRecordingTime; }
void TVxFonora::SetMaxRecordingTime(int32_t Value) { fImpl->fMaxRecordingTime = Value; }
const TNotifyEvent& TVxFonora::OnPlayed() const { return fImpl->fOnPlayed; }
void TVxFonora::SetOnPlayed(TNotifyEvent Value) { fImpl->fOnPlayed = std::move(Value); }
const TNotifyEvent& TVxFonora::OnRecorded() const { return fImpl->fOnRecorded; }
void TVxFonora::SetOnRecorded(TNotifyEvent Value) { fImpl->fOnRecorded = std::move(Value); }
TVxWaveFormatPCMStatic* TVxFonora::InputFormat() const { return fImpl->fInputFormat.get(); }
TVxWaveFormatACM* TVxFonora::OutputFormat() const { return fImpl->fOutputFormat.get(); }
bool TVxFonora::ServerTake() const { return fImpl->fServerTake; }
std::string TVxFonora::LiveTakeEnded() const { return fImpl->fLiveTakeEnded; }
const std::string& TVxFonora::DeviceName() const { return fImpl->fDeviceName; }
void TVxFonora::SetDeviceName(const std::string& Value) { fImpl->fDeviceName = Value; }
bool TVxFonora::ExactRecordingTime() const { return fImpl->fExactRecordingTime; }
void TVxFonora::SetExactRecordingTime(bool Value) { fImpl->fExactRecordingTime = Value; }
void TVxFonora::SetOnSoundLost(TVxSoundLostEvent Value) { fImpl->fOnSoundLost = std::move(Value); }
void TVxFonora::SetOnLimitNear(TVxLimitNearEvent Value) { fImpl->fOnLimitNear = std::move(Value); }
bool TVxFonora::StartOnSound() const { return fImpl->fStartOnSound; }
void TVxFonora::SetStartOnSound(bool Value) { fImpl->fStartOnSound = Value; }
double TVxFonora::StartThresholdDb() const { return fImpl->fStartThresholdDb; }
void TVxFonora::SetStartThresholdDb(double Value) { fImpl->fStartThresholdDb = Value; }
int32_t TVxFonora::PreRollMS() const { return fImpl->fPreRollMS; }
void TVxFonora::SetPreRollMS(int32_t Value) { fImpl->fPreRollMS = Value; }
bool TVxFonora::TrimSilence() const { return fImpl->fTrimSilence; }
void TVxFonora::SetTrimSilence(bool Value) { fImpl->fTrimSilence = Value; }
double TVxFonora::TrimThresholdDb() const { return fImpl->fTrimThresholdDb; }
void TVxFonora::SetTrimThresholdDb(double Value) { fImpl->fTrimThresholdDb = Value; }
TFieldDataLink* TVxFonora::DataLink() const { return fImpl->fDataLink.get(); }
void TVxFonora::SetOnTakeKeepingStopped(TVxTakeKeepingStoppedEvent Value) {
  fImpl->fOnTakeKeepingStopped = std::move(Value);
}

}  // namespace fonora
