// SPDX-License-Identifier: MIT
// TVxFonora: the data-aware recording component. It binds one blob field of a data set (through
// a field data link) to sound: it records from a wave-input device through a chain that the
// stream factory builds, keeps the finished WAVE file in memory or in a temporary file until the
// record is posted (then copies it into the field) or cancelled (then drops it), plays the
// stored file on output device 0, imports and exports the field's bytes unchanged, and answers
// questions about the stored recording.
//
// Contract: used from the main thread only. Device threads reach it only through the event
// delivery; a delivery arriving after the component (or the playback or recording it reports)
// is gone does nothing. Ordinary refusals are results (False, -1); failures raise Exception.
// A recording is never lost by a failed post: it stays pending (or in the record buffer) until
// a later post stores it or the record is cancelled.
//
// While a recording lives its take is kept recoverable on disk (the temporary file, or a private
// journal copy of a recording held in memory, with a locked sidecar naming the record). A take
// copied into the field is deleted only once the record has left editing: its commit returned
// or the record was cancelled. One the record never committed stays for a later recovery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/DB.h"
#include "formats/UVxWaveFormatProperties.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "session/RecordingInfo.h"
#include "session/SoundLoss.h"
#include "session/TakeLimits.h"

namespace fonora {

class TClassInfo;
class TTypeInfo;
class TVxWaveStreamFactory;
class RecordedTake;
struct RecordingSettings;
class TakeFile;
class PlaybackSession;
class LiveTakeReader;
// What records, waits and plays; declared with its transitions in a header of the component's
// own.
enum class TVxFonoraState : uint8_t;

// Where a recording is collected until it is stored.
enum TVxRecordingType : uint8_t { rtMemory, rtTemporaryFile };
FONORA_API const TTypeInfo* TypeInfoOf(TVxRecordingType*);

// What GetState reports. A pending (stopped, not yet stored) recording is not a state of its own.
enum TVxAudioState { asIdle, asPlaying, asPaused, asRecording };

class FONORA_API TVxFonora : public TComponent {
 public:
  // The piece size of every copy between the field, the target and files.
  static constexpr int32_t TransferBlockSize = 8000;

  explicit TVxFonora(TComponent* AOwner = nullptr);
  // Ends playback and a running recording, drops a pending one (deleting its temporary file),
  // withdraws deliveries still queued for the component.
  ~TVxFonora() override;

  // ---- published properties (stored with the form, in this order) ----
  std::string DataField() const;
  void SetDataField(const std::string& Value);
  TDataSource* DataSource() const;
  // Asks Value to tell the component when it is freed; DataSource is then cleared.
  void SetDataSource(TDataSource* Value);
  TVxRecordingType RecordingType() const;
  // Raises "Stop recording before setting RecordingType!" while recording.
  void SetRecordingType(TVxRecordingType Value);
  const std::string& TemporaryFile() const;
  // Raises "Stop recording before setting TemporaryFile!" while recording.
  void SetTemporaryFile(const std::string& Value);
  bool CompressionRealtime() const;
  void SetCompressionRealtime(bool Value);
  bool Multithreaded() const;
  void SetMultithreaded(bool Value);
  int32_t BufferSizeMS() const;
  void SetBufferSizeMS(int32_t Value);
  // Input device: 0 is the system's default device, -1 the same through the wave mapper.
  int32_t DeviceID() const;
  void SetDeviceID(int32_t Value);
  // Milliseconds; 0 or less: no limit.
  int32_t MaxRecordingTime() const;
  void SetMaxRecordingTime(int32_t Value);
  const TNotifyEvent& OnPlayed() const;
  void SetOnPlayed(TNotifyEvent Value);
  const TNotifyEvent& OnRecorded() const;
  void SetOnRecorded(TNotifyEvent Value);
  // Owned objects, edited in place. The setters copy the given format; ownership stays.
  TVxWaveFormatPCMStatic* InputFormat() const;
  void SetInputFormat(TVxWaveFormatPCMStatic* Value);
  TVxWaveFormatACM* OutputFormat() const;
  void SetOutputFormat(TVxWaveFormatACM* Value);

  // ---- stored recording ----
  // Chooses a free name in the private cache directory and stores it in TemporaryFile without
  // the setter's check. Never raises: when no name is free (or the directory cannot be made)
  // TemporaryFile becomes empty and a recording into a temporary file fails with the reason.
  void NameTemporaryFile();
  // True while playing; otherwise whether the bound field holds at least one byte.
  bool HasData();
  // The field's bytes, unchanged, into a new (or truncated) file.
  void ExportToFile(const std::string& FileName);
  // The field's bytes, unchanged, written to Stream from where it stands.
  void ExportToStream(TStream* Stream);
  // The file's bytes, unchanged, into the field (which must be editable); a running or pending
  // recording is dropped.
  void ImportFromFile(const std::string& FileName);
  void ImportFromStream(TStream* Stream);
  // A sound file of any kind FFmpeg decodes (FLAC, Ogg Opus or Vorbis, MP3, M4A, WAVE, ...)
  // decoded and stored in the field as a WAVE file in Format (copied; nullptr: OutputFormat,
  // which, naming no format, stores PCM as decoded), as ImportFromStream stores bytes. Raises
  // with a one-line reason (a file that is no sound, no conversion to Format), the field then
  // keeping its value.
  void ImportConvertedFromFile(const std::string& FileName, TVxWaveFormat* Format = nullptr);

  // ---- recording and playback ----
  // False (nothing changed) while playing or recording, without a usable input device or
  // without a bound field, or when no chain can be built. Raises when the target, the device
  // or the data link fails; the attempt is then torn down and the field keeps its content.
  bool StartRecording();
  // Ends playback; when nothing plays, ends a running recording, which becomes pending.
  void Stop();
  // Plays the field's stored recording on output device 0. False while playing, without a
  // bound field or without a readable WAVE file in it.
  bool Play();
  // As Play, the sound starting PositionMS milliseconds into the recording; at or past its
  // end the playback ends at once (OnPlayed once).
  bool PlayFromMS(int64_t PositionMS);
  void Pause();
  void Resume();
  // Moves the running or paused playback to PositionMS milliseconds into the stored
  // recording; a paused one stays paused there, and GetPositionMS continues from there. A
  // position at or past the end ends the playback as its end does (OnPlayed once). False,
  // changing nothing, when nothing plays (idle or only recording); false with the playback
  // ended when the recording cannot be entered there.
  bool SeekMS(int64_t PositionMS);
  TVxAudioState GetState() const;
  // Whether a stopped recording waits to be stored or discarded.
  bool Pending() const;
  // Writes the pending recording, finished as a post finishes it, to a new file of this name
  // (never replacing one); it stays pending. For a recording that cannot be posted: raises
  // when nothing is pending or the file cannot be written.
  void SavePendingRecording(const std::string& FileName);
  // The same into Stream, from where it stands (the caller made the file and keeps it).
  void SavePendingRecording(TStream* Stream);
  // The pending recording's finished WAVE file for reading, standing at its start: its
  // temporary file opened again, or a copy of a recording held in memory. It stays pending.
  // Raises when nothing is pending or the file cannot be opened.
  std::unique_ptr<TStream> OpenPendingRecording();
  // Plays the pending recording (the take a post would store) on output device 0 as Play plays
  // the stored one: Pause, Resume, SeekMS, Stop, GetPositionMS and OnPlayed work on it alike,
  // while the field and what is read about it stay the stored recording's. False while playing
  // or recording, when nothing is pending or when it holds no playable WAVE file.
  bool PlayPendingRecording();
  // Whether the running or paused playback plays the pending recording.
  bool PlayingPending() const;
  // Why the running or pending recording's take is not kept recoverable on disk ("" when it is,
  // or when nothing is recorded).
  std::string TakeKeepingProblem() const;
  // Delivered once in the main thread (a later delivery, the component as sender) when the
  // running take stops being kept recoverable on disk while the recording goes on (its journal
  // cannot be written, as in a full cache folder; a flush failed), or just after StartRecording
  // when it could not be kept from the start: the reason, as TakeKeepingProblem says it, and
  // the milliseconds of the take that stay kept for a recovery (0 when none, -1 when not
  // known). KeepingStoppedText (session/RecordingSession.h) says it in words.
  using TVxTakeKeepingStoppedEvent =
      std::function<void(TObject* Sender, const std::string& Reason, int64_t KeptMs)>;
  void SetOnTakeKeepingStopped(TVxTakeKeepingStoppedEvent Value);
  // Lets the take of the pending recording, or of the one copied into the unposted record,
  // outlive the component for a later recovery, instead of being deleted with it (for a
  // recording that could be stored nowhere). The take's path; "" when none is kept.
  std::string LeaveTakeForRecovery();

  // ---- takes on the server (not stored with the form; off unless a program turns it on) ----
  // Whether a take recorded into a field of a PostgreSQL table is kept on the server while it
  // records (db/ServerTake.h): posting then points the record at it, and a take whose
  // workstation died can be stored from another. Off: the take is kept in memory or its
  // temporary file only, and copied into the field at post. Other databases ignore it.
  bool ServerTake() const;
  // Raises "Stop recording before setting ServerTake!" while recording.
  void SetServerTake(bool Value);
  // Whether the running or pending take is kept on the server, and why not when it was asked
  // for ("" when it is, or when it was not asked for).
  bool TakeOnServer() const;
  std::string ServerTakeProblem() const;
  // Plays the take being recorded into the bound field of the current record on the server (by
  // any workstation; the newest when there are several), about LiveTakeDelayMS behind the
  // recording, on output device 0. The playback ends when the recording ends (OnPlayed), and
  // LiveTakeEnded says how. Pause, Resume, Stop, GetPositionMS and the levels work as for
  // Play; SeekMS answers False. False while playing or recording, without a bound field, on a
  // data set that is no table of a server's database, or when no take is being recorded into
  // the field. Raises when the take cannot be read, naming the role and the take's object when
  // this role may not read it.
  bool PlayLiveTake();
  static constexpr int32_t LiveTakeDelayMS = 2000;
  // Whose take the running live playback plays and how far behind ("the take of ROLE on HOST,
  // 2.0 s behind"); "" when none plays.
  std::string LiveTakeDescription() const;
  // How the last live playback ended ("the recording was stored", "the recording was
  // cancelled", "the recorder stopped without storing it; ...", "listening stopped"); "" while
  // it plays or when none ran.
  std::string LiveTakeEnded() const;

  // ---- level meter (read by a form's timer; costs the device threads nothing extra) ----
  // Milliseconds of sound the running playback has played (paused or not) or, when nothing
  // plays, the running recording has taken; -1 when neither runs.
  int64_t GetPositionMS() const;
  // The peak of the last device buffer per channel (0 = silence, 1 = full scale), of the
  // playback or recording GetPositionMS reports; empty when neither runs.
  std::vector<float> GetPeakLevels() const;

  // ---- daily use: settings, calls and events beside the published ones ----
  // The input device by name. "" (the default): DeviceID chooses it. A name chooses the one
  // input device whose whole name or host's short name it is, or a part of the name only that
  // device has (waveInFindDevice); StartRecording answers False when no device, or several,
  // match, as for a missing device.
  const std::string& DeviceName() const;
  void SetDeviceName(const std::string& Value);
  // MaxRecordingTime cut at the exact frame: the take holds MaxRecordingTime × SamplesPerSec /
  // 1000 frames (rounded), instead of (AvgBytesPerSec div 1000) × MaxRecordingTime bytes.
  // OnRecorded comes as at the other cut. Off by default.
  bool ExactRecordingTime() const;
  void SetExactRecordingTime(bool Value);
  // Delivered in the main thread (a later delivery, the component as sender) for each stretch
  // of sound the input device lost inside the running take: where, and how long.
  using TVxSoundLostEvent = std::function<void(TObject* Sender, const SoundLoss& Loss)>;
  void SetOnSoundLost(TVxSoundLostEvent Value);
  // The losses of the running or waiting take so far, and their milliseconds.
  int32_t SoundLossCount() const;
  int64_t SoundLostMs() const;
  // How long the running or waiting take can run against each limit that applies (the
  // database's largest value, the largest WAVE file, the free space where the take is kept,
  // and what the server keeps a take in while ServerTake keeps it there), soonest first; empty
  // without a take.
  std::vector<TakeLimit> RecordingLimits() const;
  // Delivered once in the main thread (the component as sender) when ten minutes or a tenth of
  // the take's length are left before the soonest limit (at the start when it is closer):
  // the limit and the milliseconds left.
  using TVxLimitNearEvent =
      std::function<void(TObject* Sender, const TakeLimit& Limit, int64_t LeftMs)>;
  void SetOnLimitNear(TVxLimitNearEvent Value);
  // What the last take stopped at when a limit ended it ("the database's largest value
  // (1,000,000,000 bytes)", "the largest WAVE file (2 GiB)"); "" when it ended otherwise, and
  // while it runs. MaxRecordingTime is the user's own and not named here.
  std::string RecordingStoppedAt() const;
  // Pauses the running recording into the same take: the device runs on and its sound is left
  // out (of the take, GetPositionMS, the limit and the kept take) until ResumeRecording.
  // GetState stays asRecording. Nothing when no recording runs.
  void PauseRecording();
  void ResumeRecording();
  bool RecordingPaused() const;
  // A start on sound: a recording stores nothing until the input's level first passes
  // StartThresholdDb (dBFS, -40 by default) on some channel, and its take then begins
  // PreRollMS milliseconds (300 by default) before that moment, so that the first syllable is
  // kept. Meanwhile GetState is asRecording, WaitingForSound is true, GetPositionMS stays 0
  // and GetPeakLevels shows the input; MaxRecordingTime and the take's limits count from the
  // take's beginning. Off by default; read by StartRecording.
  bool StartOnSound() const;
  void SetStartOnSound(bool Value);
  double StartThresholdDb() const;
  void SetStartThresholdDb(double Value);
  int32_t PreRollMS() const;
  void SetPreRollMS(int32_t Value);
  // Whether the running recording waits for sound before its take begins.
  bool WaitingForSound() const;
  // Trims the silence at both ends of each take (below TrimThresholdDb dBFS, -50 by default,
  // on every channel) when it is finished, in its own format: what a post stores, a save
  // writes and PlayPendingRecording plays; pauses between sounds stay. The take kept for
  // recovery stays whole. Off by default; read by StartRecording. A take that cannot be
  // trimmed is stored whole, and SilenceTrimProblem says why (of the waiting take, or of the
  // one last stored).
  bool TrimSilence() const;
  void SetTrimSilence(bool Value);
  double TrimThresholdDb() const;
  void SetTrimThresholdDb(double Value);
  std::string SilenceTrimProblem() const;

  // ---- recording information and compressor choice ----
  // Bytes of sample data of the stored recording; -1 without one.
  int32_t GetLength();
  // Playing time of the stored recording in milliseconds; -1 without one (or when empty).
  float GetDuration();
  // "<tag name>, <format name>" of the stored recording; False without one.
  bool GetFormatText(std::string& Text);
  bool GetStreamParams(uint16_t& FormatTag, int32_t& AvgBytesPerSec, int32_t& SamplesPerSec,
                       int32_t& BitsPerSample, int32_t& Channels);
  // Everything above at once, read from the field in one pass (one open); an unbound field
  // gives an empty value. Not kept: every call reads the field afresh.
  RecordingInfo StoredRecordingInfo();
  // The same with the loudness (EBU R128) measured in the same open; the whole recording is
  // decoded for it.
  RecordingInfo StoredRecordingInfo(bool WithLoudness);
  // The codec manager's format choice; on OK the chosen format becomes OutputFormat.
  void ChooseCompressor();
  // "<tag name>, <format name>" of OutputFormat.
  void GetCompressorText(std::string& Text);

  // The data link, as the data-link query answers it.
  TFieldDataLink* DataLink() const;
  // Whether the link's field is a blob field.
  bool FieldBound() const;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Data-link events.
  void DataChange(TObject* Sender);
  void EditingChange(TObject* Sender);
  void UpdateData(TObject* Sender);
  // Ending a recording.
  void StoreRecording();
  void DiscardRecording();
  // Session reports (main thread, through the event delivery, only while the session lives).
  void PlayingDone();
  void RecordingLimitReached();
  void DeviceFailed(bool Playback, const Exception& Failure);
  // The one way the state changes; raises std::logic_error for a move FonoraState.h does not
  // list.
  void Move(TVxFonoraState To);
  void EndPlayback();
  void EndRecording();
  // Plays the WAVE file in Source from PositionMS; false when it cannot be played.
  bool StartPlayback(std::unique_ptr<TStream> Source, int64_t PositionMS, bool OfTheTake,
                     std::unique_ptr<LiveTakeReader> Live = nullptr);
  // Deletes the take copied into the field (its record committed, cancelled or replaced).
  void DeleteStoredTake();
  void StoreCopy(TField* Field);
  void KeepTakeOnServer();
  // Ends a recording attempt that did not start: nothing of it stays.
  void ReleaseRecordingAttempt();
  // Hands Reason to OnTakeKeepingStopped through a later delivery.
  void ReportTakeKeepingStopped(const std::string& Reason, int64_t KeptMs);
  // The settings' description of the record a take belongs to.
  void DescribeTake(RecordingSettings& Settings, const std::string& TakeFileName);
  // The byte stream a temporary-file recording is written into, opened through File; nullptr
  // for a memory one.
  std::unique_ptr<TStream> CreateTargetFile(TakeFile& File);
  // The limit and cut of a take from MaxRecordingTime (and ExactRecordingTime), and what the
  // take is stored into for its other limits (the largest blob the database stores).
  void SetTakeLimits(RecordingSettings& Settings, const std::string& TakeFileName);
  // The input device DeviceName and DeviceID choose; false when none does.
  bool ChooseDevice(int32_t* Device) const;
  std::unique_ptr<TStream> OpenFieldForReading();

  // The component's state (settings, events, the take, the sessions): Fonora.cpp.
  struct Impl;
  std::unique_ptr<Impl> fImpl;
};

FONORA_API const TClassInfo* ClassInfoOf(TVxFonora*);

}  // namespace fonora
