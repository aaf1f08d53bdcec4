// SPDX-License-Identifier: MIT
// fonora db: tables of recordings. `list` shows the records; `create`, `add` and `delete` manage
// the demo's table; `record`, `play`, `import`, `export` and `info` drive the recording
// component exactly as an application does: a TTable, a TDataSource and a TVxFonora bound to the
// blob field, with the component's events delivered on this (the main) thread.
//
// Records are addressed by the key `list` prints (the engine's record key, not a position), so
// that other users' inserts and deletes never send a command to another record. Progress and
// summaries go to stderr (silenced by -q); results to stdout. Exit status 2: the command line is
// wrong; 1: the command failed.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "CommandFiles.h"
#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "LoudnessReport.h"
#include "Messages.h"
#include "Progress.h"
#include "SoundFileOut.h"
#include "StoredWave.h"
#include "TakeReports.h"
#include "TerminalKeys.h"
#include "UnsavedTake.h"
#include "WaveConversion.h"
#include "WaveInfo.h"
#include "audio/WaveDevices.h"
#include "codec/FormatText.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"
#include "session/LiveTakeReader.h"
#include "session/RecordingInfo.h"
#include "session/RecordingInfoReader.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::cli {
namespace {

// The format a stored recording is listed with, in the codec manager's words ("PCM, 22,050 Hz,
// 16 Bit, Mono"; a tag no codec knows has no name to show: "unknown"); nullptr for a value
// that is no readable WAVE file whose format describes sound.
const std::string* ListedFormat(const RecordingInfo& Info) {
  static const std::string kUnknown = "unknown";
  if (!Info.Readable() || !InvalidFormatReason(*Info.format).empty()) return nullptr;
  return Info.compressorText.empty() ? &kUnknown : &Info.formatText;
}

// What a blob holds beyond its size, read in its one open (for the JSON listing, with the
// loudness, which reads the whole recording).
struct TBlobDescription {
  std::string Format;        // ListedFormat
  int64_t DurationMS = -1;   // -1: unknown
  TLoudnessReport Loudness;  // when asked for
};
std::optional<TBlobDescription> DescribeBlob(TDataSet* Table, TField* Field) {
  if (Field->IsNull()) return std::nullopt;
  RecordingInfo info;
  try {
    // SQLite keeps any value in any column: a number in an untyped column cannot be opened as
    // a blob, and is listed without a description.
    std::unique_ptr<TStream> blob = Table->CreateBlobStream(Field, bmRead);
    info = RecordingInfo::Read(blob.get(), true, true);
  } catch (const Exception&) {
    return std::nullopt;
  }
  const std::string* format = ListedFormat(info);
  if (!format) return std::nullopt;
  return TBlobDescription{*format, info.playingMs, LoudnessReportOf(info)};
}

// A playing time as the db commands show it: seconds to the millisecond of the one value every
// report gives (RecordingInfo::playingMs).
std::string PlayingTimeText(int64_t Milliseconds) {
  if (Milliseconds < 0) return Format("%.3f s", static_cast<double>(Milliseconds) / 1000);
  // The digits %.3f gives, made from the whole milliseconds (a listing makes one a record).
  std::string text = std::to_string(Milliseconds / 1000);
  const auto frac = static_cast<int>(Milliseconds % 1000);
  text += '.';
  text += static_cast<char>('0' + frac / 100);
  text += static_cast<char>('0' + frac / 10 % 10);
  text += static_cast<char>('0' + frac % 10);
  return text + " s";
}

// Appends what the stored recording of a blob field is to a listing's line, as DescribeBlob
// describes it: ", <format>, <playing time>"; nothing for a value that is no recording. Many
// blobs in a row go through Reader, which keeps what each distinct format costs to describe.
void AppendRecordingText(std::string& Line, TDataSet* Table, TField* Field,
                         RecordingInfoReader& Reader) {
  if (Field->IsNull()) return;
  try {
    // A small value came with its record: read where it is.
    const THeldBytes held = static_cast<TBlobField*>(Field)->HeldValue();
    const RecordingInfo& info = held ? Reader.Read(held.Data, static_cast<int64_t>(held.Size))
                                     : Reader.Read(Table->CreateBlobStream(Field, bmRead).get());
    const std::string* format = ListedFormat(info);
    if (!format) return;
    Line += ", ";
    AppendPrintable(Line, *format);
    if (info.playingMs >= 0) {
      Line += ", ";
      Line += PlayingTimeText(info.playingMs);
    }
  } catch (const Exception&) {
    // As DescribeBlob: listed without a description.
  }
}

constexpr const char* kDatabaseHelp =
    "SQLite database file, or PostgreSQL connection string (postgresql://... or key=value)";
constexpr const char* kPasswordHelp =
    "PostgreSQL passwords: keep them off the command line, where other users can see them: "
    "libpq reads PGPASSWORD, ~/.pgpass and PGSERVICE (pg_service.conf). A password given in "
    "DATABASE anyway is shown as *** in the process list once the command has started.";

// Adds a note to a command's help footer, after what it says already.
void AddFooterNote(CLI::App* Sub, const std::string& Note) {
  const std::string footer = Sub->get_footer();
  Sub->footer(footer.empty() ? Note : footer + "\n" + Note);
}

// The options every db command shares.
struct TCommon {
  std::string Database;
  std::string Table = kDemoTableName;
  std::string Field = kDemoVoiceField;
  int64_t Key = 0;
};

void AddCommon(CLI::App* Sub, TCommon& C, bool WithField, bool WithKey) {
  Sub->add_option("DATABASE", C.Database, kDatabaseHelp)->required();
  if (WithKey)
    Sub->add_option("ROW", C.Key, "the record's key, as db list shows it")
        ->required()
        ->check(RecordKeyCheck());
  Sub->add_option("--table", C.Table, "table name (default: db)")->each(&EchoesName);
  if (WithField)
    Sub->add_option("--field", C.Field, "blob field (default: Voice)")->each(&EchoesName);
  Sub->add_flag_callback(
      "-q,--quiet", [] { SetQuiet(true); }, "no progress or summary on stderr");
}

// A table, its data source and the component bound to the field, owned by one root so that
// they go in the reverse order of their making; the record with the command's key is current.
class DbContext {
 public:
  DbContext(const TCommon& C, bool ReadOnly) : fCommon(C) {
    fTable = new TTable(&fRoot);
    fTable->SetDatabaseName(C.Database);
    fTable->SetTableName(C.Table);
    fTable->SetReadOnly(ReadOnly);
    fTable->Open();
    fSource = new TDataSource(&fRoot);
    fSource->SetDataSet(fTable);
    fFonora = new TVxFonora(&fRoot);
    fFonora->SetDataSource(fSource);
    fFonora->SetDataField(C.Field);
    if (!fFonora->FieldBound())
      throw Exception(
          Format("%s: field '%s' is not a blob field", Printable(C.Table), Printable(C.Field)));
    if (!fTable->Locate(C.Key))
      throw Exception(Format("%s: no record with key %lld (see fonora db list)", Printable(C.Table),
                             static_cast<long long>(C.Key)));
  }
  TTable* Table() const { return fTable; }
  TVxFonora* Fonora() const { return fFonora; }
  std::string RecordName() const {
    return Format("%s, key %lld", Printable(fCommon.Table), static_cast<long long>(fCommon.Key));
  }

 private:
  const TCommon& fCommon;
  TComponent fRoot;
  TTable* fTable;
  TDataSource* fSource;
  TVxFonora* fFonora;
};

// Failures that reach the application's exception handling (a device thread's error, delivered
// on this thread) are kept for the command to report.
class TExceptionCatcher {
 public:
  TExceptionCatcher() {
    SetExceptionHook([this](std::exception_ptr E) {
      if (fMessage.empty()) fMessage = MessageOf(E);
    });
  }
  ~TExceptionCatcher() { SetExceptionHook(nullptr); }
  const std::string& Message() const { return fMessage; }

 private:
  std::string fMessage;
};

// ---- list -------------------------------------------------------------------------------------

// A field's value in JSON: numbers of numeric columns as numbers, while the stored text reads as
// one (SQLite may hold any value in any column); anything else as text.
nlohmann::ordered_json JsonValue(TField* Field) {
  const std::string text = Field->AsString();
  try {
    if (Field->DataType() == ftInteger) {
      size_t end = 0;
      const long long n = std::stoll(text, &end);
      if (end == text.size()) return n;
    } else if (Field->DataType() == ftFloat) {
      size_t end = 0;
      const double d = std::stod(text, &end);
      if (end == text.size() && std::isfinite(d)) return d;
    }
  } catch (const std::exception&) {
  }
  return text;
}

void List(const std::string& Database, const std::string& TableName, bool Json) {
  TTable t;
  t.SetDatabaseName(Database);
  t.SetTableName(TableName);
  t.SetReadOnly(true);
  t.Open();
  // Keys in the table's column order; numbers as numbers; a NULL blob as null, an empty one
  // as {"bytes": 0}.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // Each row is made only in the form asked for: the JSON value or the line. Lines go out in
  // pieces of about 64 KiB, and whatever was made goes out however the listing ends.
  constexpr size_t kPiece = 64 * 1024;
  std::string lines;
  lines.reserve(kPiece + 4096);
  struct TFlush {
    std::string& Lines;
    ~TFlush() { std::cout.write(Lines.data(), static_cast<std::streamsize>(Lines.size())); }
  } flush{lines};
  RecordingInfoReader reader;
  for (t.First(); !t.Eof(); t.Next()) {
    // A stop signal ends a long listing at the next record (what was printed stays printed).
    if (Interrupted()) throw Exception("interrupted");
    nlohmann::ordered_json row;
    const long long key = t.RecordKey().value_or(-1);
    if (Json) {
      row["key"] = key;
      row["recno"] = t.RecNo();
    } else {
      if (lines.size() >= kPiece) {
        std::cout.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        lines.clear();
      }
      lines += std::to_string(key);
    }
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
      TField* f = t.Fields(i);
      if (f->IsNull()) {
        if (Json)
          row[f->FieldName()] = nullptr;
        else
          lines += "  -";
      } else if (f->IsBlob()) {
        const int64_t size = static_cast<TBlobField*>(f)->BlobSize();
        if (!Json) {
          lines += "  ";
          lines += std::to_string(size);
          lines += " bytes";
          AppendRecordingText(lines, &t, f, reader);
          continue;
        }
        // Loudness only in JSON: measuring decodes the whole recording.
        const std::optional<TBlobDescription> d = DescribeBlob(&t, f);
        nlohmann::ordered_json blob = {{"bytes", size}};
        if (d) blob["format"] = d->Format;
        if (d && d->DurationMS >= 0) blob["duration_ms"] = d->DurationMS;
        if (d) AddLoudnessJson(blob, d->Loudness);
        row[f->FieldName()] = std::move(blob);
      } else if (Json) {
        // Invalid UTF-8 from a foreign database must not make the JSON writer throw.
        row[f->FieldName()] = JsonValue(f);
      } else {
        lines += "  ";
        AppendPrintable(lines, f->AsString());
      }
    }
    if (Json)
      rows.push_back(std::move(row));
    else
      lines += '\n';
  }
  if (Json) std::cout << rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// ---- create, add, delete ------------------------------------------------------------------------

void Create(const TCommon& C) {
  TTable t;
  t.SetDatabaseName(C.Database);
  t.SetTableName(C.Table);
  CreateDemoTable(t, C.Field);
  // The target with its password masked.
  if (!Quiet())
    std::cerr << Printable(DisplayDatabaseName(C.Database)) << ": table " << Printable(C.Table)
              << " created\n";
}

void Add(const TCommon& C, const std::string& Name, const std::optional<std::string>& Info) {
  TTable t;
  t.SetDatabaseName(C.Database);
  t.SetTableName(C.Table);
  t.Open();
  t.Append();
  t.FieldByName("Name")->SetAsString(Name);
  if (Info) t.FieldByName("Info")->SetAsString(*Info);
  t.Post();
  std::cout << t.RecordKey().value_or(-1) << std::endl;
}

void Delete(const TCommon& C) {
  TTable t;
  t.SetDatabaseName(C.Database);
  t.SetTableName(C.Table);
  t.Open();
  if (!t.Locate(C.Key))
    throw Exception(Format("%s: no record with key %lld (see fonora db list)", Printable(C.Table),
                           static_cast<long long>(C.Key)));
  t.Delete();
  if (!Quiet()) std::cerr << Printable(C.Table) << ": record " << C.Key << " deleted\n";
}

// ---- record -----------------------------------------------------------------------------------

struct TRecordOptions {
  double Seconds = 0;
  std::string Input, To;
  std::string Device = "0";
  bool TempFile = false, Realtime = false, NoThread = false, Local = false;
  std::optional<int32_t> BufferMS;
  std::optional<double> TrimSilence, StartOnSound;
  int32_t PreRollMs = 300;
};

// The input format as the component's PCM property holds it: 8000, 11025, 22050 or 44100 Hz,
// 8 or 16 bits, mono or stereo.
void SetInputFormat(TVxWaveFormatPCMStatic* Property, const std::string& Text) {
  std::unique_ptr<TVxWaveFormat> f;
  try {
    f = ParseFormatText(Text);
  } catch (const Exception& e) {
    throw UsageError("--input " + e.Message());
  }
  const auto known = [&](uint32_t Bit) { return (f->KnownFields() & Bit) != 0; };
  if (!known(wfFormatTag) || f->FormatTag() != WAVE_FORMAT_PCM || !known(wfSamplesPerSec) ||
      !known(wfBitsPerSample) || !known(wfChannels))
    throw UsageError(
        Format("--input %s: the device records PCM; give pcm:RATE:BITS:CHANNELS", Text));
  static const std::pair<uint32_t, EVxPCMStaticFrequency> rates[] = {
      {8000, pcm08000Hz}, {11025, pcm11025Hz}, {22050, pcm22050Hz}, {44100, pcm44100Hz}};
  const auto* rate = std::find_if(std::begin(rates), std::end(rates),
                                  [&](const auto& R) { return R.first == f->SamplesPerSec(); });
  if (rate == std::end(rates) || (f->BitsPerSample() != 8 && f->BitsPerSample() != 16) ||
      (f->Channels() != 1 && f->Channels() != 2))
    throw UsageError(Format(
        "--input %s: the recording takes 8000, 11025, 22050 or 44100 Hz, 8 or 16 bits, 1 or 2 "
        "channels",
        Text));
  Property->SetFrequency(rate->second);
  Property->SetBitsPerSample(f->BitsPerSample() == 8 ? pcm8bit : pcm16bit);
  Property->SetChannels(f->Channels() == 1 ? pcmMono : pcmStereo);
}

void Record(const TCommon& C, const TRecordOptions& O) {
  if (O.Seconds < 0 || O.Seconds > 24 * 3600)
    throw UsageError("--seconds must lie between 0 and 86400");
  if (O.BufferMS && (*O.BufferMS < 1 || *O.BufferMS > 59999))
    throw UsageError("--buffer-ms must lie between 1 and 59999");
  std::unique_ptr<TVxWaveFormat> to;
  if (!O.To.empty()) {
    try {
      to = ParseFormatText(O.To);
    } catch (const Exception& e) {
      throw UsageError("--to " + e.Message());
    }
  }

  TVxSyncThreadScope delivery;
  TExceptionCatcher failures;
  DbContext s(C, false);
  NoteRecoverableTakes(C.Database);
  TVxFonora* f = s.Fonora();
  if (!O.Input.empty()) SetInputFormat(f->InputFormat(), O.Input);
  if (to) f->OutputFormat()->WaveFormat()->Assign(to.get());
  int32_t device = 0;
  if (ParseDeviceNumber(O.Device, &device))
    f->SetDeviceID(device);
  else
    f->SetDeviceName(O.Device);
  f->SetRecordingType(O.TempFile ? rtTemporaryFile : rtMemory);
  f->SetCompressionRealtime(O.Realtime);
  f->SetMultithreaded(!O.NoThread);
  // A take into a server's table lives on the server while it records (ignored elsewhere).
  f->SetServerTake(!O.Local);
  if (O.BufferMS) f->SetBufferSizeMS(*O.BufferMS);
  f->SetTrimSilence(O.TrimSilence.has_value());
  if (O.TrimSilence) f->SetTrimThresholdDb(*O.TrimSilence);
  f->SetStartOnSound(O.StartOnSound.has_value());
  if (O.StartOnSound) {
    f->SetStartThresholdDb(*O.StartOnSound);
    f->SetPreRollMS(O.PreRollMs);
  }
  // Exactly the frames of the seconds asked.
  if (O.Seconds > 0) {
    f->SetExactRecordingTime(true);
    f->SetMaxRecordingTime(std::max(1, static_cast<int32_t>(std::lround(O.Seconds * 1000))));
  }
  bool limitReached = false;
  f->SetOnRecorded([&](TObject*) { limitReached = true; });
  TProgress* shownProgress = nullptr;
  f->SetOnSoundLost(
      [&](TObject*, const SoundLoss& Loss) { NoteSoundLoss(s.RecordName(), Loss, shownProgress); });
  f->SetOnLimitNear([&](TObject*, const TakeLimit& Limit, int64_t LeftMs) {
    NoteLimitNear(s.RecordName(), Limit, LeftMs, shownProgress);
  });
  // Once, at the start or when the take's journal can take no more.
  f->SetOnTakeKeepingStopped([&](TObject*, const std::string& Reason, int64_t KeptMs) {
    NoteKeepingStopped(s.RecordName(), KeptMs, Reason, shownProgress);
  });

  // A record that cannot be changed is said so plainly, before the device is opened.
  if (!s.Table()->CanModify())
    throw Exception(
        Format("cannot record into %s: %s", s.RecordName(), s.Table()->ModifyRefusal()));
  if (!f->StartRecording()) {
    // A name that fits no device (or several) is said as the device service says it.
    UINT id = 0;
    if (!ParseDeviceNumber(O.Device, &device) &&
        waveInFindDevice(O.Device, &id) != MMSYSERR_NOERROR)
      throw UsageError("--device " + Quoted(O.Device) + ": " + WaveLastErrorDetail());
    throw Exception(
        Format("cannot start recording into %s: no usable input device %s, or no conversion to the "
               "stored format",
               s.RecordName(), O.Device));
  }
  NoteTakeLimits(s.RecordName(), f->RecordingLimits(),
                 O.Seconds > 0 ? int64_t(O.Seconds * 1000) : 0);
  if (!Quiet() && !f->ServerTakeProblem().empty())
    std::cerr << "fonora db record: the recording is not kept on the server while it runs: "
              << f->ServerTakeProblem() << "\n";
  std::optional<TSoundWait> wait;
  if (O.StartOnSound) wait.emplace(s.RecordName(), *O.StartOnSound);
  {
    TTerminalKeys keys;
    NotePauseKey(keys, s.RecordName());
    std::unique_ptr<TProgress> progress;
    if (!Quiet()) progress = std::make_unique<TProgress>("recording");
    shownProgress = progress.get();
    const auto started = std::chrono::steady_clock::now();
    auto done = [&] {
      PauseOnKey(keys, s.RecordName(), progress.get(), f->RecordingPaused(),
                 [&](bool Pause) { Pause ? f->PauseRecording() : f->ResumeRecording(); });
      if (wait) wait->Update(f->WaitingForSound(), progress.get());
      if (progress) {
        // A take that waits for sound shows its own length (none while it waits).
        const double t =
            wait
                ? double(std::max<int64_t>(f->GetPositionMS(), 0)) / 1000
                : std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        progress->Update(-1, t);
      }
      return limitReached || !failures.Message().empty() || Interrupted() ||
             f->GetState() != asRecording;
    };
    while (!CheckSynchronizeUntil(done, 1000)) {
    }
    if (progress) progress->Finish();
    shownProgress = nullptr;
  }
  f->Stop();
  CheckSynchronize(0);
  const std::string stoppedAt = f->RecordingStoppedAt();
  const std::string losses = LossesSummary(f->SoundLossCount(), f->SoundLostMs());
  const bool interrupted = Interrupted();
  // No sound came: the record keeps what it held.
  if (wait && failures.Message().empty() && f->Pending() &&
      RecordingInfo::Read(f->OpenPendingRecording().get(), false).dataBytes == 0) {
    s.Table()->Cancel();
    throw Exception(Format("%s: no sound came above %g dBFS; nothing was stored", s.RecordName(),
                           *O.StartOnSound));
  }
  if (!Quiet() && !failures.Message().empty())
    std::cerr << "fonora db record: " << Printable(failures.Message())
              << "; storing what was recorded\n";

  try {
    s.Table()->Post();
  } catch (const std::exception& e) {
    // The recording is either still pending or waits in the record buffer: keep it in a file.
    const std::string reason = MessageOf(e);
    std::string kept, refused;
    try {
      kept = KeepUnsavedTake(
          C.Table, C.Key,
          [&](TStream* To) {
            if (f->Pending())
              f->SavePendingRecording(To);
            else
              f->ExportToStream(To);
          },
          &refused);
    } catch (const std::exception& e2) {
      // Its take stays on disk, for fonora db recover.
      const std::string take = f->LeaveTakeForRecovery();
      if (!take.empty())
        throw Exception(Format(
            "cannot store the recording: %s; no file could be written either (%s); its take is "
            "kept in %s (see: fonora db recover)",
            reason, MessageOf(e2), take));
      throw Exception(Format("cannot store the recording: %s; it could not be kept either: %s",
                             reason, MessageOf(e2)));
    }
    // The file holds it now: the record's edit goes, and with it the take on disk.
    try {
      s.Table()->Cancel();
    } catch (const std::exception&) {
    }
    // Why the take is not in the current directory, when it is not.
    if (!refused.empty()) refused += "; ";
    throw Exception(Format("cannot store the recording: %s; %sit is kept in %s (store it with: %s)",
                           reason, refused, kept,
                           ImportCommand(C.Database, C.Table, C.Field, C.Key, kept)));
  }
  if (!Quiet()) {
    const RecordingInfo stored = f->StoredRecordingInfo();
    const std::string format = stored.Readable() ? stored.formatText : "unknown format";
    const int64_t ms = stored.playingMs;
    std::cerr << s.RecordName() << ": " << (ms >= 0 ? SecondsText(double(ms) / 1000) : "?")
              << " stored as " << format << ", "
              << BytesText(stored.Readable() ? stored.dataBytes : -1) << " of sound" << losses
              << (O.TrimSilence && f->SilenceTrimProblem().empty() ? ", silence at the ends trimmed"
                                                                   : "")
              << (interrupted ? " (interrupted)" : "") << "\n";
    if (!f->SilenceTrimProblem().empty())
      Note(s.RecordName() + ": the silence was not trimmed (" + f->SilenceTrimProblem() +
           "); the whole take is stored");
  }
  if (!failures.Message().empty()) throw Exception(failures.Message());
  // Stopped by a limit, not by the user: stored up to it, and the command fails.
  if (!stoppedAt.empty()) throw Exception(TakeStoppedText(s.RecordName(), stoppedAt));
}

// ---- play -------------------------------------------------------------------------------------

// --live: the take being recorded into the record on the server, a little behind, until the
// recording ends; otherwise the stored recording, from StartSeconds.
void Play(const TCommon& C, double StartSeconds, bool Live) {
  if (Live && StartSeconds > 0) throw UsageError("--start and --live do not go together");
  TVxSyncThreadScope delivery;
  TExceptionCatcher failures;
  DbContext s(C, true);
  TVxFonora* f = s.Fonora();
  bool played = false;
  f->SetOnPlayed([&](TObject*) { played = true; });
  int64_t total = -1, startMS = 0;
  if (Live) {
    if (!f->PlayLiveTake())
      throw Exception(
          Format("%s: no take is being recorded into field '%s' on the server (takes are kept on a "
                 "PostgreSQL server while fonora db record records them, unless --local)",
                 s.RecordName(), Printable(C.Field)));
    if (!Quiet())
      std::cerr << s.RecordName() << ": listening to " << f->LiveTakeDescription() << "\n";
  } else {
    // The playing time every report gives (FLAC and MP3 counted from their frames), so that a
    // start within what `db info` shows is taken.
    const RecordingInfo stored = f->StoredRecordingInfo();
    // A format that cannot be played (no byte rate, say) is refused here as `play` refuses it,
    // before the component is asked to play.
    if (stored.Readable()) {
      const std::string fault = InvalidFormatReason(*stored.format);
      if (!fault.empty())
        throw Exception(Format("%s: field '%s': invalid format: %s", s.RecordName(),
                               Printable(C.Field), fault));
    }
    total = stored.playingMs;
    startMS = StartSeconds > 0 ? StartMilliseconds(StartSeconds, total) : 0;
    if (!f->PlayFromMS(startMS))
      throw Exception(
          Format("%s: field '%s' holds no readable recording", s.RecordName(), Printable(C.Field)));
  }
  std::unique_ptr<TProgress> progress;
  if (!Quiet()) progress = std::make_unique<TProgress>(Live ? "listening" : "playing");
  const auto started = std::chrono::steady_clock::now();
  auto done = [&] {
    if (progress) {
      const double t =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() +
          double(startMS) / 1000;
      progress->Update(total > 0 ? t * 1000 / double(total) : -1, t);
    }
    return played || !failures.Message().empty() || Interrupted();
  };
  while (!CheckSynchronizeUntil(done, 1000)) {
  }
  if (progress) progress->Finish();
  f->Stop();
  CheckSynchronize(0);
  if (!failures.Message().empty()) throw Exception(failures.Message());
  if (Live) {
    if (!Quiet()) std::cerr << s.RecordName() << ": played live; " << f->LiveTakeEnded() << "\n";
    // A server that failed midway fails the command; every other end is the recording's own.
    if (f->LiveTakeEnded().rfind(LiveTakeEndingText(LiveTakeReader::Ending::failed), 0) == 0)
      throw Exception(s.RecordName() + ": " + f->LiveTakeEnded());
  } else if (!Quiet()) {
    std::cerr << s.RecordName() << ": " << (Interrupted() ? "playing stopped" : "played") << "\n";
  }
}

// ---- import, export ---------------------------------------------------------------------------

// The stored value's size in bytes; 0 for NULL.
int64_t StoredBytes(DbContext& S, const TCommon& C) {
  const int64_t bytes = static_cast<TBlobField*>(S.Table()->FieldByName(C.Field))->BlobSize();
  return bytes < 0 ? 0 : bytes;
}

void Import(const TCommon& C, const std::string& File, bool Convert, const std::string& To) {
  // The input is checked before anything is opened for writing: a pipe or device would store
  // an empty or endless value, and opening a pipe could wait for ever.
  std::unique_ptr<TFileStream> in = OpenInputFile(File);
  DbContext s(C, false);
  const std::string stopped = Format("interrupted; %s keeps what it held", s.RecordName());
  if (Convert) {
    // --convert: the file (a sound file of any kind FFmpeg reads) decoded and stored anew as a
    // WAVE file of the --to format, in memory, before the record is touched.
    TMemoryStream converted;
    StoreSoundFileAsWave(in.get(), File, To, false, &converted, s.RecordName());
    converted.Seek(0, soFromBeginning);
    TWatchedStream watched(&converted, true, stopped);
    s.Fonora()->ImportFromStream(&watched);
    if (Interrupted()) throw Exception(stopped);
  } else {
    // The value is the file itself: its bytes travel straight from the file into the database
    // when the record is posted, with no copy on the way. That needs a size that can be trusted:
    // a pseudo-file (those in /proc and /sys report 0 bytes) or a file still being written reads
    // past the size it reports, and would store an empty or cut value; it is refused.
    const int64_t reported = in->Size();
    uint8_t probe = 0;
    ssize_t beyond;
    while ((beyond = ::pread(in->Handle(), &probe, 1, reported)) < 0 && errno == EINTR) {
    }
    if (beyond != 0 || OnPseudoFileSystem(in->Handle()))
      throw Exception(
          Format("%s: its size cannot be trusted (it does not read as the %s it "
                 "reports; a pseudo-file or a file still being written); copy it to a "
                 "regular file first; %s keeps what it held",
                 Printable(File), BytesText(reported), s.RecordName()));
    TField* field = s.Table()->FieldByName(C.Field);
    s.Table()->Edit();
    static_cast<TBlobField*>(field)->LoadFromFile(in->Handle(), reported);
  }
  // The post writes the value into the database in pieces; a stop signal cancels it there (the
  // transaction is rolled back), rather than letting a long write run to its end. Left
  // unposted, the record's edit is cancelled and the field keeps its value.
  s.Table()->PostPieceCheck = [&stopped] {
    if (Interrupted()) throw Exception(stopped);
  };
  s.Table()->Post();
  Note(s.RecordName() + ": " + BytesText(StoredBytes(s, C)) + " imported from " + File);
}

// db export --loudness: the recording decoded, brought to the target loudness and stored again
// in its own format.
void ExportAtLoudness(DbContext& S, const TCommon& C, const std::string& File, bool Overwrite,
                      double Target) {
  std::unique_ptr<TStream> blob =
      S.Table()->CreateBlobStream(S.Table()->FieldByName(C.Field), bmRead);
  const RecordingInfo stored = RecordingInfo::Read(blob.get(), false);
  if (!stored.Readable())
    throw Exception(Format("%s: field '%s' holds no readable recording", S.RecordName(), C.Field));
  const TLoudnessPlan plan = PlanLoudness(blob.get(), S.RecordName(), Target);
  std::optional<TOutputFile> out;
  TConversion c;
  c.inName = S.RecordName();
  c.targetText = FormatToText(*stored.format);
  c.target = stored.format.get();
  c.gainDb = plan.gain.gainDb;
  ConvertWave(
      blob.get(),
      [&]() -> TOutputFile& {
        return out.emplace(File, Overwrite, std::vector<std::string>{}, DatabaseFiles(C.Database));
      },
      c);
  ReadBackWave(out->TempName(), File);
  out->Commit();
  Note(S.RecordName() + ": exported to " + File + " as " + c.targetText + LoudnessPlanText(plan));
}

// The record's name, for a sound file's title tag; "" when the table has no Name field.
std::string RecordTitle(DbContext& S) {
  TField* name = S.Table()->FindField("Name");
  return name ? name->AsString() : std::string();
}

void Export(const TCommon& C, const std::string& File, bool Overwrite, const std::string& As,
            bool ByExtension, std::optional<double> Loudness) {
  const std::optional<acm::SoundFileKind> kind = SoundFileKindChosen(As, ByExtension, File);
  if (Loudness && kind)
    throw UsageError(ByExtension ? "--loudness writes a WAVE file, and the file's extension "
                                   "names another kind: give one of them"
                                 : "--loudness and --as exclude each other: give one of them");
  DbContext s(C, true);
  if (Loudness) return ExportAtLoudness(s, C, File, Overwrite, *Loudness);
  TOutputFile out(File, Overwrite, {}, DatabaseFiles(C.Database));
  if (kind) {
    // A sound file of its own: the stored WAVE decoded from memory and written anew.
    TMemoryStream stored;
    s.Fonora()->ExportToStream(&stored);
    stored.Seek(0, soFromBeginning);
    WriteSoundFile(&stored, s.RecordName(), *kind, RecordTitle(s), out);
    return;
  }
  {
    std::unique_ptr<TStream> file = out.Stream();
    TWatchedStream watched(file.get(), true, Format("interrupted; %s was not written", File));
    try {
      s.Fonora()->ExportToStream(&watched);
    } catch (const Exception&) {
      // "Stream write error" alone does not say why: a full disk, a size limit.
      if (watched.WriteError() != 0) throw Exception(WriteFailure(File, watched.WriteError()));
      throw;
    }
  }
  out.Commit();
  Note(s.RecordName() + ": " + BytesText(StoredBytes(s, C)) + " exported to " + File);
}

// ---- info -------------------------------------------------------------------------------------

void Info(const TCommon& C, bool Json) {
  DbContext s(C, true);
  // One read of the field answers every question below.
  const RecordingInfo stored = s.Fonora()->StoredRecordingInfo(true);
  const int32_t length =
      stored.Readable() ? static_cast<int32_t>(std::min<int64_t>(stored.dataBytes, INT32_MAX)) : -1;
  const int64_t duration = stored.playingMs;
  const std::string format = stored.formatText;
  const bool hasFormat = stored.Readable();
  uint16_t tag = 0;
  int32_t avg = 0, rate = 0, bits = 0, channels = 0;
  const bool hasParams = stored.Readable();
  if (hasParams) {
    tag = stored.format->FormatTag();
    avg = static_cast<int32_t>(stored.format->AvgBytesPerSec());
    rate = static_cast<int32_t>(stored.format->SamplesPerSec());
    bits = stored.format->BitsPerSample();
    channels = stored.format->Channels();
  }
  const int64_t bytes = static_cast<TBlobField*>(s.Table()->FieldByName(C.Field))->BlobSize();
  if (Json) {
    nlohmann::json j;
    j["key"] = C.Key;
    j["field"] = C.Field;
    // A NULL value is no value at all, unlike an empty one.
    j["bytes"] =
        s.Table()->FieldByName(C.Field)->IsNull() ? nlohmann::json(nullptr) : nlohmann::json(bytes);
    j["length"] = length;
    j["duration_ms"] = duration;
    j["format"] = hasFormat ? nlohmann::json(format) : nlohmann::json(nullptr);
    if (hasParams) {
      j["format_tag"] = tag;
      j["avg_bytes_per_sec"] = avg;
      j["samples_per_sec"] = rate;
      j["bits_per_sample"] = bits;
      j["channels"] = channels;
      AddLoudnessJson(j, LoudnessReportOf(stored));
    }
    std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return;
  }
  std::cout << s.RecordName() << ", field " << Printable(C.Field) << ": "
            << (s.Table()->FieldByName(C.Field)->IsNull() ? std::string("holds no value (NULL)")
                                                          : BytesText(bytes))
            << "\n";
  if (!hasFormat) {
    std::cout << "  no readable recording\n";
    return;
  }
  std::cout << "  format:   " << Printable(format) << "\n"
            << "  length:   " << BytesText(length) << " of sound\n"
            << "  duration: " << (duration >= 0 ? PlayingTimeText(duration) : "-") << "\n"
            << "  params:   tag " << tag << ", " << avg << " bytes/s, " << rate << " Hz, " << bits
            << " bits, " << channels << (channels == 1 ? " channel" : " channels") << "\n"
            << "  loudness: " << LoudnessReportText(LoudnessReportOf(stored)) << "\n";
}

// ---- command line -----------------------------------------------------------------------------

void SetupList(CLI::App& Db) {
  auto* list = Db.add_subcommand("list", "List the records of a table: key, fields, blob sizes");
  auto listDb = std::make_shared<std::string>();
  auto listTable = std::make_shared<std::string>(kDemoTableName);
  auto json = std::make_shared<bool>(false);
  list->add_option("DATABASE", *listDb, kDatabaseHelp)->required();
  list->add_option("--table", *listTable, "table name (default: db)")->each(&EchoesName);
  list->add_flag("--json", *json, "machine-readable output");
  list->callback([=] { RunCommand("db list", [&] { List(*listDb, *listTable, *json); }); });
}

void SetupCreate(CLI::App& Db) {
  auto* create = Db.add_subcommand("create", "Make the demo's table (Name, Info, Voice)");
  auto createC = std::make_shared<TCommon>();
  AddCommon(create, *createC, true, false);
  create->callback([=] { RunCommand("db create", [&] { Create(*createC); }); });
}

void SetupAdd(CLI::App& Db) {
  auto* add = Db.add_subcommand("add", "Append a record; prints its key");
  auto addC = std::make_shared<TCommon>();
  auto name = std::make_shared<std::string>();
  auto info = std::make_shared<std::optional<std::string>>();
  AddCommon(add, *addC, false, false);
  add->add_option("--name", *name, "the record's Name")->required();
  add->add_option_function<std::string>(
      "--info", [info](const std::string& V) { *info = V; }, "the record's Info");
  add->callback([=] { RunCommand("db add", [&] { Add(*addC, *name, *info); }); });
}

void SetupDelete(CLI::App& Db) {
  auto* del = Db.add_subcommand("delete", "Delete a record");
  auto delC = std::make_shared<TCommon>();
  AddCommon(del, *delC, false, true);
  del->callback([=] { RunCommand("db delete", [&] { Delete(*delC); }); });
}

void SetupRecord(CLI::App& Db) {
  auto* record = Db.add_subcommand("record", "Record into a record's blob field");
  auto recC = std::make_shared<TCommon>();
  auto recO = std::make_shared<TRecordOptions>();
  AddCommon(record, *recC, true, true);
  record->add_option("--seconds", recO->Seconds, "stop after this many seconds (default: Ctrl-C)");
  record->add_option("--input", recO->Input,
                     "PCM format the device records (default 22050 Hz mono 16 bits)");
  record->add_option("--to", recO->To,
                     "stored format (default: PCM 22050 Hz mono 16 bits); " + FormatTextsHelp());
  record->add_option("--device", recO->Device,
                     "input device: its number (0: the default device) or its name, or a part of "
                     "the name that only it has (see fonora devices)");
  record->add_flag("--temp-file", recO->TempFile, "collect the recording in a temporary file");
  record->add_flag("--realtime", recO->Realtime,
                   "open the codecs in real-time mode (the codec manager's flag; the codecs of "
                   "this build convert alike either way)");
  record->add_option_function<int32_t>(
      "--buffer-ms", [recO](const int32_t& V) { recO->BufferMS = V; },
      "buffer time in milliseconds (default 2500)");
  record->add_flag("--no-thread", recO->NoThread, "no write-behind thread");
  record->add_flag("--local", recO->Local,
                   "keep the take on this workstation until it is posted, also for a "
                   "PostgreSQL table (default there: on the server while it records)");
  AddTrimSilenceOption(*record, recO->TrimSilence);
  AddStartOnSoundOptions(*record, recO->StartOnSound, recO->PreRollMs);
  AddDeviceEnvironmentHelp(*record);
  record->callback([=] { RunCommand("db record", [&] { Record(*recC, *recO); }); });
}

void SetupPlay(CLI::App& Db) {
  auto* play = Db.add_subcommand("play", "Play a record's recording on output device 0");
  auto playC = std::make_shared<TCommon>();
  AddCommon(play, *playC, true, true);
  auto playStart = std::make_shared<double>(0);
  AddStartOption(*play, *playStart);
  auto playLive = std::make_shared<bool>(false);
  play->add_flag("--live", *playLive,
                 "play the take being recorded into the record on a PostgreSQL server, about "
                 "2 s behind, until the recording ends");
  AddDeviceEnvironmentHelp(*play);
  play->callback([=] { RunCommand("db play", [&] { Play(*playC, *playStart, *playLive); }); });
}

void SetupImport(CLI::App& Db) {
  auto* imp = Db.add_subcommand("import", "Store a file's bytes, unchanged, in a record");
  auto impC = std::make_shared<TCommon>();
  auto impFile = std::make_shared<std::string>();
  AddCommon(imp, *impC, true, true);
  imp->add_option("FILE", *impFile, "the file to store (a WAVE file)")->required();
  auto convert = std::make_shared<bool>(false);
  auto to = std::make_shared<std::string>();
  imp->add_flag("--convert", *convert,
                "decode FILE (FLAC, Ogg Opus or Vorbis, MP3, M4A, WAVE, ...) and store it as a "
                "WAVE recording, instead of its bytes");
  imp->add_option(
         "--to", *to,
         "with --convert: the stored format (default: PCM as decoded); " + FormatTextsHelp())
      ->needs("--convert");
  imp->callback([=] { RunCommand("db import", [&] { Import(*impC, *impFile, *convert, *to); }); });
}

void SetupExport(CLI::App& Db) {
  auto* exp = Db.add_subcommand("export", "Write a record's stored bytes, unchanged, to a file");
  auto expC = std::make_shared<TCommon>();
  auto expFile = std::make_shared<std::string>();
  auto overwrite = std::make_shared<bool>(false);
  AddCommon(exp, *expC, true, true);
  exp->add_option("FILE", *expFile, "the file to write")->required();
  exp->add_flag("-y,--overwrite", *overwrite, "replace an existing file");
  auto as = std::make_shared<std::string>();
  auto byExtension = std::make_shared<bool>(false);
  AddSoundFileKindOptions(*exp, *as, *byExtension, "; the record's Name is its title");
  auto loudness = std::make_shared<std::optional<double>>();
  AddLoudnessTargetOption(*exp, *loudness);
  exp->callback([=] {
    RunCommand("db export",
               [&] { Export(*expC, *expFile, *overwrite, *as, *byExtension, *loudness); });
  });
}

void SetupInfo(CLI::App& Db) {
  auto* inf = Db.add_subcommand("info", "What a record's stored recording holds");
  auto infC = std::make_shared<TCommon>();
  auto infJson = std::make_shared<bool>(false);
  AddCommon(inf, *infC, true, true);
  inf->add_flag("--json", *infJson, "machine-readable output");
  inf->callback([=] { RunCommand("db info", [&] { Info(*infC, *infJson); }); });
}

// Every db command's help ends with where PostgreSQL passwords belong.
void AddPasswordNotes(CLI::App& Db) {
  AddFooterNote(&Db, kPasswordHelp);
  for (CLI::App* s : Db.get_subcommands({})) AddFooterNote(s, kPasswordHelp);
}

void SetupDb(CLI::App& Sub) {
  Sub.require_subcommand(1);
  for (auto* setup : {&SetupList, &SetupCreate, &SetupAdd, &SetupDelete, &SetupRecord, &SetupPlay,
                      &SetupImport, &SetupExport, &SetupInfo, &SetupDbRecover})
    setup(Sub);
  AddPasswordNotes(Sub);
}

CommandRegistrar reg(
    "db",
    "Tables of recordings: list, create, add, delete, record, play, import, export, info, recover",
    &SetupDb);

}  // namespace
}  // namespace fonora::cli
