// SPDX-License-Identifier: MIT
// TVxFonora on real layers: an SQLite table, the virtual sound backend, the real codecs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "codec/FormatText.h"
#include "component/ComponentTestKit.h"
#include "component/FormClasses.h"
#include "filer/Filer.h"
#include "platform/ReadOnlyFolder.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeGuard.h"

namespace fonora::comptest {
namespace {

namespace fs = std::filesystem;

// What ffprobe sees in a file: "codec,rate,channels,duration".
struct TProbe {
  // Stays empty when ffprobe cannot be started or finds no audio, so a comparison with a codec
  // name then fails.
  std::string codec;
  int rate = 0, channels = 0;
  double seconds = -1;
};
// Runs ffprobe on the first audio stream and splits the one CSV line it prints. The path stands in
// single quotes within the command, so it must not contain one.
TProbe Probe(const std::string& Path) {
  TProbe p;
  const std::string cmd =
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels,duration -of csv=p=0 '" +
      Path + "' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return p;
  char line[512] = {0};
  if (std::fgets(line, sizeof line, f)) {
    char codec[128] = {0};
    // The width 127 leaves room for the closing zero in codec. A field that cannot be read keeps
    // its default, -1 for the seconds.
    std::sscanf(line, "%127[^,],%d,%d,%lf", codec, &p.rate, &p.channels, &p.seconds);
    p.codec = codec;
  }
  ::pclose(f);
  return p;
}

// A PCM WAVE file of Frames frames of 16-bit ramp at Rate Hz, mono.
std::string MakeWave(const std::string& Path, uint32_t Rate, uint32_t Frames) {
  // A frame is 2 bytes: 4,000 frames at 8,000 Hz are 8,000 bytes and 500 ms, numbers the tests
  // below count on.
  test::WriteWave(Path, test::PcmRecord(Rate, 1, 16), test::Ramp16(Frames));
  return Path;
}

// Stores File in the current record's Voice and posts.
void StoreFile(TTable* Table, TVxFonora* Fonora, const std::string& File) {
  // The import puts the record into edit state by itself, so Post can follow without a call to
  // Edit.
  Fonora->ImportFromFile(File);
  Table->Post();
}

// ---- recording, storing, information ---------------------------------------------------------

struct TTargetCase {
  TVxRecordingType type;
  bool multithreaded;
};
// "memory_threaded": the test's name and how a failing case prints.
std::string TargetCaseName(const TTargetCase& c) {
  // Googletest takes only letters, digits and underscores in a parameter's name, hence the
  // underscore in "temporary_file".
  return std::string(c.type == rtMemory ? "memory" : "temporary_file") +
         (c.multithreaded ? "_threaded" : "_unthreaded");
}
// Googletest finds this by argument lookup; without it a failing case would print as raw bytes.
void PrintTo(const TTargetCase& c, std::ostream* os) { *os << TargetCaseName(c); }

class RecordAndStore : public ComponentTest, public ::testing::WithParamInterface<TTargetCase> {};

TEST_P(RecordAndStore, StoredFileAgreesWithLengthDurationAndFfprobe) {
  fFonora->SetRecordingType(GetParam().type);
  fFonora->SetMultithreaded(GetParam().multithreaded);
  // Asked for before recording: the component has a name ready even when it is going to record to
  // memory.
  const std::string temp = fFonora->TemporaryFile();
  ASSERT_FALSE(temp.empty());
  Record(1000);
  EXPECT_TRUE(fFonora->Pending());
  // Tests both directions at once: the file must be there for the file target and must not appear
  // for the memory target.
  EXPECT_EQ(fs::exists(temp), GetParam().type == rtTemporaryFile);
  if (GetParam().type == rtTemporaryFile) {
    // Exactly read and write for the owner; a wider or a narrower mode fails.
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  fTable->Post();
  EXPECT_FALSE(fFonora->Pending());
  EXPECT_FALSE(fs::exists(temp));

  // 22050 Hz mono 16 bits: 44 bytes per millisecond, so 1000 ms hold 44000 bytes.
  EXPECT_EQ(fFonora->GetLength(), 44000);
  // The limit counts 44 bytes a millisecond, but the sound runs at 44.1, so 1,000 ms of limit give
  // about 997.7 ms of sound.
  EXPECT_FLOAT_EQ(fFonora->GetDuration(), 44000 * 1000.0f / 44100);
  std::string text;
  ASSERT_TRUE(fFonora->GetFormatText(text));
  EXPECT_EQ(text, "PCM, 22,050 Hz, 16 Bit, Mono");
  uint16_t tag;
  int32_t avg, rate, bits, channels;
  ASSERT_TRUE(fFonora->GetStreamParams(tag, avg, rate, bits, channels));
  // 22,050 frames of 2 bytes give the 44,100 bytes a second.
  EXPECT_EQ(std::vector<int32_t>({tag, avg, rate, bits, channels}),
            std::vector<int32_t>({1, 44100, 22050, 16, 1}));

  const std::string out = fDir + "/export.wav";
  fFonora->ExportToFile(out);
  // The export copies the stored bytes as they are, header included. StoredVoice reads them over a
  // connection of its own, so it sees only what was committed.
  EXPECT_EQ(ReadFileBytes(out), StoredVoice("first"));
  const TProbe p = Probe(out);
  EXPECT_EQ(p.codec, "pcm_s16le");
  EXPECT_EQ(p.rate, 22050);
  EXPECT_EQ(p.channels, 1);
  EXPECT_NEAR(p.seconds, 44000 / 44100.0, 0.001);

  // A second post stores nothing new.
  fTable->Edit();
  fTable->Post();
  EXPECT_EQ(ReadFileBytes(out), StoredVoice("first"));
}

INSTANTIATE_TEST_SUITE_P(Targets, RecordAndStore,
                         ::testing::Values(TTargetCase{rtMemory, true},
                                           TTargetCase{rtTemporaryFile, true},
                                           TTargetCase{rtTemporaryFile, false}),
                         [](const auto& info) { return TargetCaseName(info.param); });

TEST_F(ComponentTest, EveryCompressorThroughATemporaryFile) {
  struct Case {
    const char* to;
    uint16_t tag;
    const char* codec;  // as ffprobe names it
  } cases[] = {
      {"pcm:8000:8:1", 1, "pcm_u8"},       {"alaw:22050:1", 6, "pcm_alaw"},
      {"ulaw:22050:1", 7, "pcm_mulaw"},    {"ima-adpcm:22050:1", 0x11, "adpcm_ima_wav"},
      {"ms-adpcm:22050:1", 2, "adpcm_ms"}, {"gsm", 0x31, "gsm_ms"},
      {"mp3:22050:1:32", 0x55, "mp3"},     {"flac:22050:16:1", 0xF1AC, "flac"},
  };
  fFonora->SetRecordingType(rtTemporaryFile);
  for (const Case& c : cases) {
    for (bool realtime : {false, true}) {
      SCOPED_TRACE(std::string(c.to) + (realtime ? " while recording" : " afterwards"));
      fFonora->OutputFormat()->WaveFormat()->Assign(ParseFormatText(c.to).get());
      // A format set from its text is a whole format: the compressor text names it.
      std::string text;
      fFonora->GetCompressorText(text);
      EXPECT_NE(text.find(", "), std::string::npos) << text;
      fFonora->SetCompressionRealtime(realtime);
      Record(1500);
      fTable->Post();
      EXPECT_FALSE(fs::exists(fFonora->TemporaryFile()));
      uint16_t tag;
      int32_t avg, rate, bits, channels;
      ASSERT_TRUE(fFonora->GetStreamParams(tag, avg, rate, bits, channels));
      EXPECT_EQ(tag, c.tag);
      EXPECT_NEAR(fFonora->GetDuration(), 1500, 150);
      const std::string out = fDir + "/out.wav";
      fFonora->ExportToFile(out);
      const TProbe p = Probe(out);
      EXPECT_EQ(p.codec, c.codec);
      EXPECT_NEAR(p.seconds, 1.5, 0.15);
      // FLAC's stored byte rate is its true mean, so the component's time (bytes by rate) and
      // ffprobe's agree. (The ADPCM codecs' rates are rounded: theirs part by up to 20 ms.)
      if (c.tag == WAVE_FORMAT_FLAC) {
        EXPECT_NEAR(fFonora->GetDuration() / 1000, p.seconds, 0.010);
      }
    }
  }
}

TEST_F(ComponentTest, MovingToAnotherRecordStoresTheRecording) {
  Record(500);
  fTable->Next();  // completes the edited record first: it was modified, so it is posted
  EXPECT_FALSE(fFonora->Pending());
  EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "second");
  // The 44 bytes of header and 44 * 500 of sound.
  EXPECT_EQ(StoredVoice("first").size(), 44u + 22000u);
  // The question goes to the record the table stands on now, whose field is still empty.
  EXPECT_FALSE(fFonora->HasData());
}

TEST_F(ComponentTest, CancelKeepsTheEarlierContentAndDeletesTheTemporaryFile) {
  StoreFile(fTable, fFonora, MakeWave(fDir + "/earlier.wav", 8000, 4000));
  const std::string earlier = StoredVoice("first");
  fFonora->SetRecordingType(rtTemporaryFile);
  const std::string temp = fFonora->TemporaryFile();
  Record(500);
  EXPECT_TRUE(fs::exists(temp));
  fTable->Cancel();
  EXPECT_FALSE(fFonora->Pending());
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(StoredVoice("first"), earlier);
  // The 4,000 imported frames of 2 bytes, not the 22,000 bytes of the cancelled recording.
  EXPECT_EQ(fFonora->GetLength(), 8000);
}

// A recording's take stays on disk beside its locked sidecar until the record's commit has
// returned: a post that fails after the field took the recording keeps it; the next post, or a
// cancel, deletes it; a component that goes while the record is still unposted leaves it to a
// later recovery, which finds it unlocked and naming its record.
TEST_F(ComponentTest, TheTakeStaysOnDiskUntilTheRecordIsCommitted) {
  // The ways on from the failed post, each tried with both recording types.
  enum Ending { kPostAgain, kCancel, kLeave };
  const struct {
    TVxRecordingType type;
    Ending ending;
  } cases[] = {{rtTemporaryFile, kPostAgain}, {rtMemory, kPostAgain},    {rtTemporaryFile, kCancel},
               {rtMemory, kCancel},           {rtTemporaryFile, kLeave}, {rtMemory, kLeave}};
  // The fixture points XDG_CACHE_HOME at its own directory, and the component keeps its files in
  // this folder below it.
  const std::string folder = fDir + "/fonora";
  auto sidecars = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".take") found.push_back(e.path().string());
    return found;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type == rtMemory ? "memory" : "temporary file") + ", ending " +
                 std::to_string(c.ending));
    fFonora->SetRecordingType(c.type);
    Record(500);
    ASSERT_EQ(sidecars().size(), 1u);
    const std::string sidecar = sidecars().front();
    // A sidecar is named after its take with ".take" added, five characters to cut off.
    const std::string take = sidecar.substr(0, sidecar.size() - 5);
    ASSERT_TRUE(fs::exists(take));
    {
      const int fd = ::open(sidecar.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      // A flock belongs to the opened file, not to the process, so this second open conflicts with
      // the component's lock although both are in one process.
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "a live take's sidecar is locked";
      ::close(fd);
    }

    // The field takes the recording, then the post fails before the commit.
    fTable->BeforePost = [](TDataSet*) { throw Exception("refused"); };
    // By the time BeforePost raises, the field has taken the recording, but the database has not.
    EXPECT_THROW(fTable->Post(), Exception);
    fTable->BeforePost = nullptr;
    // Not pending any more, since the record buffer holds the recording. That buffer is lost if
    // the program ends now, so the files below still have to be there.
    EXPECT_FALSE(fFonora->Pending());
    EXPECT_TRUE(fs::exists(take));
    EXPECT_TRUE(fs::exists(sidecar));

    switch (c.ending) {
      case kPostAgain:
        // The record is still in edit state, and this time nothing stands in the way of the
        // commit.
        fTable->Post();
        EXPECT_EQ(StoredVoice("first").size(), 44u + 22000u);
        EXPECT_FALSE(fs::exists(take));
        EXPECT_FALSE(fs::exists(sidecar));
        break;
      case kCancel:
        fTable->Cancel();
        EXPECT_FALSE(fs::exists(take));
        EXPECT_FALSE(fs::exists(sidecar));
        break;
      case kLeave: {
        // Frees the table, the source and the component together and thereby releases the lock.
        // From here to Bind the fixture's plain pointers must not be used.
        fRoot.reset();
        TakeSearch found = TakeSearch::In({folder});
        ASSERT_EQ(found.takes.size(), 1u);
        EXPECT_EQ(found.takes[0]->TakePath(), take);
        EXPECT_EQ(found.takes[0]->Record().field, "Voice");
        // The recovery counts the sound alone: 44 * 500 bytes without the header.
        EXPECT_EQ(found.takes[0]->Plan().dataBytes, 22000);
        // Deletes the leftovers, so that the next case starts with an empty folder and the check
        // after the switch holds.
        found.takes[0]->Remove();
        Bind();
        break;
      }
    }
    // Whatever the ending, no sidecar may stay behind; the next case expects to find exactly one.
    EXPECT_TRUE(sidecars().empty());
  }
}

// A take whose end cannot be written (the file may grow no more, so that neither the last
// sound nor the header's sizes reach it) is not stored as if whole: the post fails naming the
// step and where the take is, the take stays waiting, on disk and guarded, and a second post
// fails alike. Saving it fails the same way; it can still be left for a recovery.
TEST_F(ComponentTest, APostOfATakeWhoseEndCannotBeWrittenFailsAndKeepsTheTake) {
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "thread stage" : "no thread stage");
    fFonora->SetRecordingType(rtTemporaryFile);
    fFonora->SetMultithreaded(threaded);
    Record(1000);
    const std::string take = fFonora->TemporaryFile();
    ASSERT_TRUE(fs::exists(take));
    // With the thread stage the copy thread may still be writing the sound out: the file is
    // limited once some of it has reached the file, which a recovery then finds.
    ASSERT_TRUE(test::WaitUntil([&] { return fs::file_size(take) > 4096; }));
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    std::string message;
    try {
      fTable->Post();
    } catch (const Exception& e) {
      message = e.Message();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_NE(message.find("StoreRecording: "), std::string::npos) << message;
    EXPECT_NE(message.find(take), std::string::npos) << message;
    EXPECT_TRUE(fFonora->Pending());
    EXPECT_EQ(fTable->State(), dsEdit);
    EXPECT_TRUE(fs::exists(take));
    EXPECT_TRUE(TakeIsKept(take));
    EXPECT_THROW(fTable->Post(), Exception);
    EXPECT_EQ(StoredVoice("first").size(), 0u);
    try {
      fFonora->SavePendingRecording(fDir + "/saved.wav");
      ADD_FAILURE() << "an unfinished take was saved";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("SavePendingRecording: "), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(fs::exists(fDir + "/saved.wav"));

    // Left for a recovery, the take is found with the sound that reached its file.
    EXPECT_EQ(fFonora->LeaveTakeForRecovery(), take);
    EXPECT_FALSE(fFonora->Pending());
    TakeSearch found = TakeSearch::In({fDir + "/fonora"});
    ASSERT_EQ(found.takes.size(), 1u);
    EXPECT_EQ(found.takes[0]->TakePath(), take);
    EXPECT_GT(found.takes[0]->Plan().dataBytes, 0);
    found.takes[0]->Remove();
    fTable->Cancel();
  }
}

TEST_F(ComponentTest, RecordingAgainKeepsOnlyTheSecondRecording) {
  Record(300);
  Record(700);
  fTable->Post();
  // With both recordings kept it would be 44 * 1000 bytes.
  EXPECT_EQ(fFonora->GetLength(), 44 * 700);
}

TEST_F(ComponentTest, ImportingWhileRecordingDropsTheRecording) {
  // 0 sets no limit, so the recording is certainly still running when the import comes.
  fFonora->SetMaxRecordingTime(0);
  ASSERT_TRUE(fFonora->StartRecording());
  fFonora->ImportFromFile(MakeWave(fDir + "/in.wav", 8000, 800));
  EXPECT_EQ(fFonora->GetState(), asIdle);
  EXPECT_FALSE(fFonora->Pending());
  fTable->Post();
  // The 800 imported frames of 2 bytes, so the post did not bring the dropped recording back.
  EXPECT_EQ(fFonora->GetLength(), 1600);
}

// Sound files of other kinds come in converted: to the format asked, else to OutputFormat, else
// as PCM as decoded; a file that is no sound is refused and the field keeps its value.
TEST_F(ComponentTest, ImportConvertedStoresForeignSoundInTheChosenFormat) {
  for (const char* made : {"in.flac", "in.mp3"})
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=1 -ar 44100 "
                           "-ac 2 '" +
                           fDir + "/" + made + "'")
                              .c_str()),
              0);
  auto ima = ParseFormatText("ima-adpcm:22050:1");
  auto alaw = ParseFormatText("alaw:8000:1");
  struct Case {
    const char* file;
    TVxWaveFormat* format;  // given to the call
    TVxWaveFormat* output;  // the component's OutputFormat (nullptr: none)
    const char* stored;     // as ffprobe names the codec
    int rate;
  } cases[] = {
      {"in.flac", nullptr, nullptr, "pcm_s16le", 44100},
      {"in.mp3", ima.get(), nullptr, "adpcm_ima_wav", 22050},
      {"in.flac", nullptr, alaw.get(), "pcm_alaw", 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto none = TVxWaveFormat::CreateDefault();
    fFonora->OutputFormat()->WaveFormat()->Assign(c.output ? c.output : none.get());
    fFonora->ImportConvertedFromFile(fDir + "/" + c.file, c.format);
    fTable->Post();
    fFonora->ExportToFile(fDir + "/out.wav");
    const TProbe p = Probe(fDir + "/out.wav");
    EXPECT_EQ(p.codec, c.stored);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_NEAR(fFonora->GetDuration(), 1000, 40) << "ms";
  }
  const int32_t kept = fFonora->GetLength();
  std::ofstream(fDir + "/junk.txt") << "no sound here";
  try {
    fFonora->ImportConvertedFromFile(fDir + "/junk.txt");
    ADD_FAILURE() << "a file that is no sound was taken";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("junk.txt: not a sound file that can be decoded"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(fFonora->GetLength(), kept);
}

// ---- the recording limit ----------------------------------------------------------------------

TEST_F(ComponentTest, LimitWithoutOnRecordedKeepsRecordingUntilStop) {
  fFonora->SetMaxRecordingTime(500);
  ASSERT_TRUE(fFonora->StartRecording());
  // Well past the limit at fast pace: nothing ends the recording but Stop.
  CheckSynchronizeUntil([] { return false; }, 1500);
  EXPECT_EQ(fFonora->GetState(), asRecording);
  fFonora->Stop();
  fTable->Post();
  // The recording stayed open far beyond the limit, but sound after the first 22,000 bytes was not
  // kept.
  EXPECT_EQ(fFonora->GetLength(), 44 * 500);
}

TEST_F(ComponentTest, LimitRaisesOnRecordedOnceWithTheComponentWhileStillRecording) {
  fFonora->SetMaxRecordingTime(500);
  std::vector<std::pair<TObject*, TVxAudioState>> calls;
  fFonora->SetOnRecorded([&](TObject* Sender) { calls.push_back({Sender, fFonora->GetState()}); });
  ASSERT_TRUE(fFonora->StartRecording());
  ASSERT_TRUE(test::PumpUntil([&] { return !calls.empty(); }));
  CheckSynchronizeUntil([] { return false; }, 300);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, fFonora);
  EXPECT_EQ(calls[0].second, asRecording);
}

// A table whose engine stores blobs of at most a given size.
class TSmallBlobEngine : public TDBEngine {
 public:
  TSmallBlobEngine(std::unique_ptr<TDBEngine> Inner, int64_t Max)
      : fInner(std::move(Inner)), fMax(Max) {}
  const std::string& DatabaseName() const override { return fInner->DatabaseName(); }
  bool ReadOnly() const override { return fInner->ReadOnly(); }
  int64_t MaxBlobSize() const override { return fMax; }
  bool TableExists(const std::string& T) override { return fInner->TableExists(T); }
  std::vector<TColumnDef> Columns(const std::string& T) override { return fInner->Columns(T); }
  void CreateTable(const std::string& T, const std::vector<TColumnDef>& C) override {
    fInner->CreateTable(T, C);
  }
  std::vector<std::string> Tables() override { return fInner->Tables(); }
  std::vector<TRecordValues> ReadRecords(const std::string& T, const std::vector<TColumnDef>& C,
                                         std::optional<int64_t> From, bool Forward,
                                         int32_t Limit) override {
    return fInner->ReadRecords(T, C, From, Forward, Limit);
  }
  bool ReadRecord(const std::string& T, const std::vector<TColumnDef>& C, int64_t K,
                  TRecordValues& Out, bool ForEdit) override {
    return fInner->ReadRecord(T, C, K, Out, ForEdit);
  }
  int64_t CountRecords(const std::string& T, std::optional<int64_t> Before) override {
    return fInner->CountRecords(T, Before);
  }
  std::unique_ptr<TBlobReader> OpenBlob(const std::string& T, const std::string& C,
                                        int64_t K) override {
    return fInner->OpenBlob(T, C, K);
  }
  std::string WriteRefusal(const std::string& T) override { return fInner->WriteRefusal(T); }
  int64_t WriteRecord(const std::string& T, std::optional<int64_t> K,
                      const std::vector<TColumnWrite>& Changes,
                      const std::string& Version) override {
    for (const TColumnWrite& w : Changes)
      if (w.Blob && w.Blob->Size() > fMax) throw Exception("blob too big");
    return fInner->WriteRecord(T, K, Changes, Version);
  }
  void DeleteRecord(const std::string& T, int64_t K) override { fInner->DeleteRecord(T, K); }

 private:
  std::unique_ptr<TDBEngine> fInner;
  int64_t fMax;
};

class TSmallBlobTable : public TTable {
 public:
  using TTable::TTable;
  static constexpr int64_t kMax = 64 * 1024 + 44100;  // room for about one second

 protected:
  std::unique_ptr<TDBEngine> OpenEngine() override {
    // Wraps the engine the plain table would have opened, so the database underneath is a real
    // one.
    return std::make_unique<TSmallBlobEngine>(TTable::OpenEngine(), kMax);
  }
};

class SmallBlobTest : public ComponentTest {
  // Bind makes its table through this method, so the whole fixture runs on the other table without
  // further changes.
  TTable* MakeTable(TComponent* Owner) override { return new TSmallBlobTable(Owner); }
};

TEST_F(SmallBlobTest, RecordingEndsAtTheLargestBlobTheDatabaseStores) {
  bool recorded = false;
  fFonora->SetOnRecorded([&](TObject*) {
    recorded = true;
    fFonora->Stop();
  });
  ASSERT_TRUE(fFonora->StartRecording());  // no time limit of its own
  ASSERT_TRUE(test::PumpUntil([&] { return recorded; }));
  fTable->Post();
  const std::string stored = StoredVoice("first");
  EXPECT_LE(int64_t(stored.size()), TSmallBlobTable::kMax);
  EXPECT_GE(fFonora->GetDuration(), 900);
}

// A table whose engine counts the blob opens.
class TCountingBlobEngine : public TSmallBlobEngine {
 public:
  // The largest possible limit switches off the size check of the base class, and only the
  // counting is left.
  TCountingBlobEngine(std::unique_ptr<TDBEngine> Inner, int* Opens)
      : TSmallBlobEngine(std::move(Inner), INT64_MAX), fOpens(Opens) {}
  std::unique_ptr<TBlobReader> OpenBlob(const std::string& T, const std::string& C,
                                        int64_t K) override {
    ++*fOpens;
    return TSmallBlobEngine::OpenBlob(T, C, K);
  }

 private:
  int* fOpens;
};

// A global, because the table makes its engine itself and the test has no hold on it.
inline int gBlobOpens = 0;

class TCountingTable : public TTable {
 public:
  using TTable::TTable;

 protected:
  std::unique_ptr<TDBEngine> OpenEngine() override {
    return std::make_unique<TCountingBlobEngine>(TTable::OpenEngine(), &gBlobOpens);
  }
};

class BlobOpensTest : public ComponentTest {
  TTable* MakeTable(TComponent* Owner) override { return new TCountingTable(Owner); }
};

// What the demo asks on every record change (HasData twice, the duration, the length, the
// format text) opens the field once per question.
TEST_F(BlobOpensTest, EachQuestionAboutTheStoredRecordingOpensTheFieldOnce) {
  StoreFile(fTable, fFonora, MakeWave(fDir + "/stored.wav", 8000, 4000));
  // Leaving the record and coming back makes the component ask the stored record and not what the
  // post left in memory.
  fTable->Next();
  fTable->First();
  // Set to zero after the moves, so that only the questions below are counted.
  gBlobOpens = 0;
  EXPECT_TRUE(fFonora->HasData());
  EXPECT_TRUE(fFonora->HasData());
  EXPECT_FLOAT_EQ(fFonora->GetDuration(), 500);
  EXPECT_EQ(fFonora->GetLength(), 8000);
  std::string text;
  EXPECT_TRUE(fFonora->GetFormatText(text));
  // One open for each of the five questions; a second read within one question would show here.
  EXPECT_EQ(gBlobOpens, 5);
}

// ---- the states of recording and playback -----------------------------------------------------

TEST_F(ComponentTest, StatesAndOperations) {
  // At real pace the 20 seconds of sound cannot run out while the table is being worked through.
  test::ScopedEnv realtime({{"FONORA_VIRTUAL_PACE", "realtime"}});
  StoreFile(fTable, fFonora, MakeWave(fDir + "/long.wav", 8000, 8000 * 20));
  enum Op { opStart, opStop, opPlay, opPause, opResume };
  enum Setup { suIdle, suRecording, suPending, suPlaying, suPaused, suPlayingRecording };
  struct Case {
    Setup setup;
    Op op;
    int answer;  // -1: no answer
    TVxAudioState after;
    bool pendingAfter;
  } cases[] = {
      {suIdle, opStart, 1, asRecording, false},
      {suIdle, opStop, -1, asIdle, false},
      {suIdle, opPlay, 1, asPlaying, false},
      {suIdle, opPause, -1, asIdle, false},
      {suRecording, opStart, 0, asRecording, false},
      {suRecording, opStop, -1, asIdle, true},
      {suRecording, opPlay, 1, asPlaying, false},
      {suRecording, opPause, -1, asRecording, false},
      {suPending, opStart, 1, asRecording, false},
      {suPending, opStop, -1, asIdle, true},
      {suPending, opPlay, 1, asPlaying, true},
      {suPending, opResume, -1, asIdle, true},
      {suPlaying, opStart, 0, asPlaying, false},
      {suPlaying, opStop, -1, asIdle, false},
      {suPlaying, opPlay, 0, asPlaying, false},
      {suPlaying, opPause, -1, asPaused, false},
      {suPaused, opStart, 0, asPaused, false},
      {suPaused, opStop, -1, asIdle, false},
      {suPaused, opPlay, 0, asPaused, false},
      {suPaused, opResume, -1, asPlaying, false},
      {suPlayingRecording, opStart, 0, asPlaying, false},
      {suPlayingRecording, opStop, -1, asRecording, false},
      {suPlayingRecording, opPlay, 0, asPlaying, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "setup " << c.setup << ", operation " << c.op);
    switch (c.setup) {
      case suIdle:
        break;
      case suRecording:
        ASSERT_TRUE(fFonora->StartRecording());
        break;
      case suPending:
        ASSERT_TRUE(fFonora->StartRecording());
        fFonora->Stop();
        break;
      case suPlaying:
        ASSERT_TRUE(fFonora->Play());
        break;
      case suPaused:
        ASSERT_TRUE(fFonora->Play());
        fFonora->Pause();
        break;
      case suPlayingRecording:
        ASSERT_TRUE(fFonora->StartRecording());
        ASSERT_TRUE(fFonora->Play());
        break;
    }
    // Stays -1 for operations that answer nothing; the others turn true and false into 1 and 0.
    int answer = -1;
    switch (c.op) {
      case opStart:
        answer = fFonora->StartRecording();
        break;
      case opStop:
        fFonora->Stop();
        break;
      case opPlay:
        answer = fFonora->Play();
        break;
      case opPause:
        fFonora->Pause();
        break;
      case opResume:
        fFonora->Resume();
        break;
    }
    EXPECT_EQ(answer, c.answer);
    // Playback comes before recording in this answer: with both running it is asPlaying, and once
    // the playback is stopped it is asRecording again.
    EXPECT_EQ(fFonora->GetState(), c.after);
    // A recording is pending only once it has stopped. Starting again from suPending therefore
    // gives false: the new recording has taken the place of the old one.
    EXPECT_EQ(fFonora->Pending(), c.pendingAfter);
    // Holds in all states, because the record keeps the long file stored at the start.
    EXPECT_TRUE(fFonora->HasData());
    fFonora->Stop();
    // Beside a recording the first Stop ends only the playback, so a second one is needed. Cancel
    // then drops what became pending, and the next case starts idle.
    fFonora->Stop();
    fTable->Cancel();
    ASSERT_EQ(fFonora->GetState(), asIdle);
    ASSERT_FALSE(fFonora->Pending());
  }
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(ComponentTest, PlaybackEndsWithOnPlayedAfterEverythingIsGone) {
  const std::string out = fDir + "/played.wav";
  test::ScopedEnv output({{"FONORA_VIRTUAL_OUTPUT", ("file:" + out).c_str()}});
  // A file ffmpeg wrote, compressed: the component decodes it while it plays.
  const std::string in = fDir + "/ffmpeg.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=frequency=300:duration=1 -ar 22050 "
                         "-ac 1 -c:a adpcm_ima_wav -y '" +
                         in + "'")
                            .c_str()),
            0);
  StoreFile(fTable, fFonora, in);
  EXPECT_EQ(StoredVoice("first"), ReadFileBytes(in));

  std::vector<std::pair<TObject*, TVxAudioState>> played;
  fFonora->SetOnPlayed([&](TObject* Sender) { played.push_back({Sender, fFonora->GetState()}); });
  ASSERT_TRUE(fFonora->Play());
  ASSERT_TRUE(test::PumpUntil([&] { return !played.empty(); }));
  EXPECT_EQ(played[0].first, fFonora);
  EXPECT_EQ(played[0].second, asIdle);

  // What the device received is what ffmpeg decodes.
  const std::string ref = fDir + "/ref.raw";
  ASSERT_EQ(std::system(("ffmpeg -v error -i '" + in + "' -f s16le -y '" + ref + "'").c_str()), 0);
  std::vector<uint8_t> record, data;
  ASSERT_TRUE(test::ReadWave(out, &record, &data));
  const std::string expected = ReadFileBytes(ref);
  ASSERT_GE(data.size(), expected.size());
  int maxDiff = 0;
  for (size_t i = 0; i + 1 < expected.size(); i += 2) {
    const int a = int16_t(data[i] | (data[i + 1] << 8));
    const int b = int16_t(uint8_t(expected[i]) | (uint8_t(expected[i + 1]) << 8));
    maxDiff = std::max(maxDiff, std::abs(a - b));
  }
  EXPECT_LE(maxDiff, 2);
}

// SeekMS moves a playback only: refused while idle and while only recording; a paused
// playback stays paused at the new place, its position from there; a place past the end ends
// the playback with OnPlayed once.
TEST_F(ComponentTest, SeekMovesOnlyAPlayback) {
  Record(1000);
  fTable->Post();
  EXPECT_FALSE(fFonora->SeekMS(100)) << "idle";
  test::ScopedEnv pace({{"FONORA_VIRTUAL_PACE", "realtime"}});
  int played = 0;
  fFonora->SetOnPlayed([&](TObject*) { ++played; });
  ASSERT_TRUE(fFonora->Play());
  fFonora->Pause();
  ASSERT_TRUE(fFonora->SeekMS(600));
  EXPECT_EQ(fFonora->GetState(), asPaused);
  EXPECT_EQ(fFonora->GetPositionMS(), 600);
  Drain();
  EXPECT_EQ(played, 0);
  ASSERT_TRUE(fFonora->SeekMS(1000));
  ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
  Drain();
  EXPECT_EQ(played, 1);
  EXPECT_EQ(fFonora->GetState(), asIdle);

  fFonora->SetMaxRecordingTime(0);
  ASSERT_TRUE(fFonora->StartRecording());
  EXPECT_FALSE(fFonora->SeekMS(100)) << "only recording";
  EXPECT_EQ(fFonora->GetState(), asRecording);
  fFonora->Stop();
}

// The take of a re-recording can be heard before it is posted: PlayPendingRecording plays the
// pending take (from its temporary file or from memory) while the field, its statistics and
// Play stay with the stored recording; the post then stores the take that was heard.
TEST_F(ComponentTest, APendingTakePlaysBesideTheStoredRecording) {
  for (const TVxRecordingType type : {rtMemory, rtTemporaryFile}) {
    SCOPED_TRACE(type == rtMemory ? "memory" : "temporary file");
    Bind();
    fFonora->SetRecordingType(type);
    const std::string stored = ReadFileBytes(MakeWave(fDir + "/stored.wav", 8000, 4000));
    StoreFile(fTable, fFonora, fDir + "/stored.wav");
    EXPECT_FALSE(fFonora->PlayPendingRecording()) << "nothing pending";
    Record(600);
    ASSERT_TRUE(fFonora->Pending());
    std::string take;
    {
      TMemoryStream copy;
      fFonora->SavePendingRecording(&copy);
      take.resize(size_t(copy.Size()));
      copy.Seek(0, soFromBeginning);
      copy.ReadBuffer(take.data(), int32_t(take.size()));
    }

    // Plays Start on a file output; answers the rate and sound bytes the device received.
    auto playInto = [&](const std::string& Name, const std::function<bool()>& Start) {
      const std::string out = fDir + "/" + Name;
      test::ScopedEnv output({{"FONORA_VIRTUAL_OUTPUT", ("file:" + out).c_str()}});
      int played = 0;
      fFonora->SetOnPlayed([&](TObject*) { ++played; });
      EXPECT_TRUE(Start());
      EXPECT_TRUE(test::PumpUntil([&] { return played > 0; }));
      fFonora->SetOnPlayed(nullptr);
      std::vector<uint8_t> record, data;
      EXPECT_TRUE(test::ReadWave(out, &record, &data));
      const uint32_t rate = record.size() >= 8 ? record[4] | record[5] << 8 | record[6] << 16 : 0;
      return std::make_pair(rate, data.size());
    };

    const auto pending = playInto("pending.wav", [&] {
      const bool started = fFonora->PlayPendingRecording();
      EXPECT_TRUE(fFonora->PlayingPending());
      EXPECT_EQ(fFonora->GetState(), asPlaying);
      EXPECT_FALSE(fFonora->PlayPendingRecording()) << "already playing";
      EXPECT_FALSE(fFonora->Play()) << "already playing";
      return started;
    });
    EXPECT_EQ(pending.first, 22050u) << "the take's format, not the stored one's";
    EXPECT_GE(pending.second, 44u * 600u);
    EXPECT_FALSE(fFonora->PlayingPending());
    EXPECT_TRUE(fFonora->Pending()) << "playing keeps the take pending";
    EXPECT_EQ(StoredVoice("first"), stored);
    EXPECT_EQ(fFonora->GetLength(), 8000) << "the statistics stay the stored recording's";

    const auto storedPlay = playInto("stored.wav", [&] { return fFonora->Play(); });
    EXPECT_EQ(storedPlay.first, 8000u) << "Play plays the stored recording";
    EXPECT_GE(storedPlay.second, 8000u);

    fTable->Post();
    EXPECT_FALSE(fFonora->Pending());
    EXPECT_EQ(StoredVoice("first"), take) << "the post stores the take that was heard";
    EXPECT_FALSE(fFonora->PlayPendingRecording());
    EXPECT_TRUE(fErrors.empty()) << fErrors.front();
  }
}

TEST_F(ComponentTest, FieldsWithoutARecordingAnswerNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool hasData;
  } cases[] = {
      {"empty", "", false},
      {"no WAVE file", "just some text that is no WAVE file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fDir + "/raw.bin";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // import.
    std::ofstream(file, std::ios::binary) << c.bytes;
    StoreFile(fTable, fFonora, file);
    // The import does not judge the content; bytes that are no WAVE file are stored unchanged.
    EXPECT_EQ(StoredVoice("first"), c.bytes);
    // Asks only whether the field holds bytes. The length, the duration and Play need a readable
    // WAVE file and refuse both cases.
    EXPECT_EQ(fFonora->HasData(), c.hasData);
    EXPECT_EQ(fFonora->GetLength(), -1);
    EXPECT_EQ(fFonora->GetDuration(), -1);
    // A marker: on a refusal the caller's string must stay as it was.
    std::string text = "unchanged";
    EXPECT_FALSE(fFonora->GetFormatText(text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_FALSE(fFonora->Play());
    EXPECT_EQ(fFonora->GetState(), asIdle);
    fFonora->ExportToFile(fDir + "/back.bin");
    EXPECT_EQ(ReadFileBytes(fDir + "/back.bin"), c.bytes);
  }
}

// ---- faults that must not lose data -------------------------------------------------------------

TEST_F(ComponentTest, ADeviceThatCannotOpenKeepsTheFieldAndLeavesNothingBehind) {
  StoreFile(fTable, fFonora, MakeWave(fDir + "/earlier.wav", 8000, 4000));
  const std::string earlier = StoredVoice("first");
  // The input file does not exist, so opening the device fails after the target has been prepared.
  test::ScopedEnv broken({{"FONORA_VIRTUAL_INPUT", "file:/nonexistent/input.wav"}});
  fFonora->SetRecordingType(rtTemporaryFile);
  const std::string temp = fFonora->TemporaryFile();
  try {
    fFonora->StartRecording();
    FAIL() << "StartRecording did not raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "StartRecording: WaveInOpen() failed!");
  }
  EXPECT_EQ(fFonora->GetState(), asIdle);
  EXPECT_FALSE(fFonora->Pending());
  // The failed start takes its own temporary file away again.
  EXPECT_FALSE(fs::exists(temp));
  // Stop and Post after a failed start must be harmless and leave the earlier sound stored.
  fFonora->Stop();
  fTable->Post();
  EXPECT_EQ(StoredVoice("first"), earlier);
}

TEST_F(ComponentTest, AFullDatabaseKeepsTheRecordingForTheNextPost) {
  // Another record holds a large value; the database may not grow beyond its present size.
  fTable->Last();
  // 200,000 frames are 400,000 bytes, far more than the later recording needs once they are freed.
  StoreFile(fTable, fFonora, MakeWave(fDir + "/big.wav", 8000, 200000));
  fTable->First();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  auto pages = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr);
    sqlite3_step(st);
    const int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  // Closes the table's connection, so that the page count is read with no other user of the
  // database.
  fRoot.reset();
  const int64_t full = pages();
  Bind();
  fTable->Close();
  // The limit belongs to the connection, so it is set between Close and Open. At SQLite's default
  // page of 4,096 bytes, two more pages hold 8,192 bytes, and the recording needs 88,044.
  fTable->SetMaxPageCount(full + 2);
  fTable->Open();

  Record(2000);
  EXPECT_THROW(fTable->Post(), Exception);
  // Staying in edit state keeps the recording in the record buffer, ready for another post.
  EXPECT_EQ(fTable->State(), dsEdit);
  EXPECT_EQ(StoredVoice("first"), "");

  // The cause goes: another user drops the large value.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE db SET Voice = NULL WHERE Name = 'third'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // SQLite keeps the pages the large value has freed and uses them again, so the recording fits
  // without the file growing.
  fTable->Post();
  EXPECT_EQ(StoredVoice("first").size(), 44u + 88000u);
}

TEST_F(ComponentTest, FullTemporaryStorageKeepsTheRecordingPending) {
  Record(3000);  // 132,000 bytes in memory
  // The record buffer spills large values to the cache directory, which is now full.
  fTable->SetBlobSpillThreshold(16 * 1024);
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit fails with an error; by default the signal
  // would end the process.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the test can raise it again without special rights. The
  // 132,000 bytes do not fit into 49,152.
  small.rlim_cur = 48 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(fTable->Post(), Exception);
  // Raised again before the checks, since the post below has to write the full size.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  // Here the record buffer could not take the recording, so the component must go on holding it.
  // With a full database it is the buffer that keeps it.
  EXPECT_TRUE(fFonora->Pending());
  EXPECT_EQ(StoredVoice("first"), "");

  fTable->Post();
  EXPECT_FALSE(fFonora->Pending());
  EXPECT_EQ(StoredVoice("first").size(), 44u + 132000u);
}

// When the take stops being kept against a crash (its journal can grow no more, or the cache
// folder refuses it from the start), the component says so once, when it happens, with the
// reason TakeKeepingProblem gives; the recording goes on and is stored whole. A take kept well
// says nothing.
TEST_F(ComponentTest, ATakeNoLongerKeptAgainstACrashIsSaidOnceAndTheRecordingGoesOn) {
  enum Fault { kNone, kJournalFull, kFolderReadOnly };
  struct Case {
    const char* name;
    Fault fault;
    const char* reason;  // a part of the reason said
  } cases[] = {
      {"kept well", kNone, ""},
      {"the journal can grow no more", kJournalFull, "failed: File too large"},
      {"a read-only cache folder", kFolderReadOnly, "Cannot create file "},
  };
  ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Said {
      TObject* sender;
      std::string reason;
      int64_t keptMs;
    };
    std::vector<Said> said;
    fFonora->SetOnTakeKeepingStopped(
        [&](TObject* Sender, const std::string& Reason, int64_t KeptMs) {
          said.push_back({Sender, Reason, KeptMs});
        });
    fs::create_directories(fDir + "/fonora");
    std::unique_ptr<test::ReadOnlyFolder> readOnly;
    if (c.fault == kFolderReadOnly) {
      readOnly = std::make_unique<test::ReadOnlyFolder>(fDir + "/fonora");
      if (!readOnly->Problem().empty()) GTEST_SKIP() << readOnly->Problem();
    }
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    if (c.fault == kJournalFull) {
      rlimit small = old;
      small.rlim_cur = 32 * 1024;  // the journal stops about 0.7 s into the take
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    Record(3000);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    readOnly.reset();
    Drain();
    if (c.fault == kNone) {
      EXPECT_TRUE(said.empty()) << said.front().reason;
      EXPECT_EQ(fFonora->TakeKeepingProblem(), "");
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].sender, fFonora);
      EXPECT_NE(said[0].reason.find(c.reason), std::string::npos) << said[0].reason;
      EXPECT_EQ(fFonora->TakeKeepingProblem(), said[0].reason);
      // What stays kept: the journal's whole part (32 KB at 44,100 bytes a second), or nothing.
      if (c.fault == kJournalFull)
        EXPECT_NEAR(said[0].keptMs, 32 * 1024 * 1000 / 44100, 100);
      else
        EXPECT_EQ(said[0].keptMs, 0);
    }
    // The recording went on to its end regardless.
    fTable->Post();
    EXPECT_EQ(StoredVoice("first").size(), 44u + 132000u);
    fFonora->SetOnTakeKeepingStopped(nullptr);
  }
}

TEST_F(ComponentTest, ARecordingThatFillsItsFileEndsAsAtItsLimitWithEverythingKept) {
  test::ScopedEnv realtime({{"FONORA_VIRTUAL_PACE", "realtime"}});
  fFonora->SetRecordingType(rtTemporaryFile);
  fFonora->SetMultithreaded(false);
  fFonora->SetBufferSizeMS(500);
  bool recorded = false;
  fFonora->SetOnRecorded([&](TObject*) {
    recorded = true;
    fFonora->Stop();
  });
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 40 * 1024;  // about a second of sound, then the file can grow no more
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(fFonora->StartRecording());
  const bool ended = test::PumpUntil([&] { return recorded || !fErrors.empty(); });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fErrors.empty()) << fErrors.front();
  EXPECT_EQ(fFonora->GetState(), asIdle);
  EXPECT_TRUE(fFonora->Pending());

  fTable->Post();
  const std::string stored = StoredVoice("first");
  ASSERT_GT(stored.size(), 44u);
  EXPECT_LE(stored.size(), 40u * 1024);
  // The header describes exactly the sound the file holds.
  EXPECT_EQ(fFonora->GetLength(), int32_t(stored.size()) - 44);
}

TEST_F(ComponentTest, TemporaryFileNamesEndWhenAllAreTaken) {
  const std::string dir = fDir + "/fonora/";
  EXPECT_EQ(fFonora->TemporaryFile(), dir + "__REC__.tmp");
  std::ofstream(dir + "__REC__.tmp") << "x";
  // Looks for a name again, now that the first choice is taken.
  fFonora->NameTemporaryFile();
  const std::string name = fFonora->TemporaryFile();
  // "__rec__." has eight characters, and the number follows it.
  ASSERT_EQ(name.substr(0, dir.size() + 8), dir + "__rec__.");
  const int n = std::stoi(name.substr(dir.size() + 8));
  EXPECT_TRUE(n >= 100 && n <= 599) << name;

  // Takes all 500 names of the pattern, so the search must give up instead of counting on.
  for (int i = 100; i <= 599; ++i) std::ofstream(dir + "__rec__." + std::to_string(i)) << "x";
  fFonora->NameTemporaryFile();
  // An empty name stands for "none free". It is no error yet; the start of a recording to a file
  // is what raises.
  EXPECT_EQ(fFonora->TemporaryFile(), "");
  fFonora->SetRecordingType(rtTemporaryFile);
  try {
    fFonora->StartRecording();
    FAIL() << "StartRecording did not raise";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("No free name for a temporary recording file"), std::string::npos)
        << e.Message();
  }
  EXPECT_EQ(fFonora->GetState(), asIdle);
  fFonora->SetRecordingType(rtMemory);
  // Recording to memory needs no such name and still works.
  Record(200);
}

TEST_F(ComponentTest, OnlyTheFileThisRecordingMadeIsDeleted) {
  fFonora->SetRecordingType(rtTemporaryFile);
  const std::string own = fFonora->TemporaryFile();
  Record(300);
  // Starts again while the first take is pending; the name in use must then hold until Stop.
  ASSERT_TRUE(fFonora->StartRecording());
  EXPECT_THROW(fFonora->SetTemporaryFile(fDir + "/other"), Exception);
  EXPECT_EQ(fFonora->TemporaryFile(), own);
  fFonora->Stop();
  // Renamed while pending: the component still deletes its own file and nothing else.
  const std::string other = fDir + "/keep.txt";
  std::ofstream(other) << "not a recording";
  // Allowed once the recording has stopped. The component has to remember which file it made and
  // not delete by the current name.
  fFonora->SetTemporaryFile(other);
  fTable->Cancel();
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(ReadFileBytes(other), "not a recording");
}

TEST_F(ComponentTest, TheTemporaryFileIsNeverOpenedThroughASymbolicLink) {
  const std::string victim = fDir + "/victim.txt";
  std::ofstream(victim) << "precious";
  const std::string link = fDir + "/link.tmp";
  fs::create_symlink(victim, link);
  fFonora->SetRecordingType(rtTemporaryFile);
  fFonora->SetTemporaryFile(link);
  EXPECT_THROW(fFonora->StartRecording(), Exception);
  EXPECT_EQ(fFonora->GetState(), asIdle);
  // Opening through the link would have emptied or overwritten this file.
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  // The link itself must not be deleted or replaced by a new file either.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ComponentTest, NoDeliveryReachesADestroyedComponent) {
  StoreFile(fTable, fFonora, MakeWave(fDir + "/short.wav", 8000, 800));
  int played = 0;
  fFonora->SetOnPlayed([&](TObject*) { ++played; });
  ASSERT_TRUE(fFonora->Play());
  // The end of playback has been handled (the component is idle), its OnPlayed is queued.
  ASSERT_TRUE(test::PumpUntil([&] { return fFonora->GetState() == asIdle; }));
  fRoot.reset();
  Drain();
  EXPECT_EQ(played, 0);
}

TEST_F(ComponentTest, FreeingTheDataSourceUnbindsTheComponent) {
  // The component holds a plain pointer to the source and must be told when it goes; the checks
  // below would otherwise read freed memory.
  delete fSource;
  fSource = nullptr;
  EXPECT_EQ(fFonora->DataSource(), nullptr);
  EXPECT_FALSE(fFonora->FieldBound());
  EXPECT_FALSE(fFonora->HasData());
  // Without a bound field a start is refused with false and does not raise.
  EXPECT_FALSE(fFonora->StartRecording());
  EXPECT_EQ(fFonora->GetLength(), -1);
}

// ---- the demo's form file ---------------------------------------------------------------------

TEST(FonoraForm, TheDemoFormLoadsAndWritesBackTheSame) {
  // Makes the component classes known by name, so that the reader can create the objects the form
  // file lists.
  RegisterFormClasses();
  const std::string file = std::string(FONORA_SOURCE_DIR) + "/app/DBForm.json";
  TComponent root;
  root.SetName("MainFrm");
  TEventHandlers handlers;
  // The form names its event handlers, and these empty ones give the names something to be bound
  // to.
  handlers.Add("FonoraPlayed", [](TObject*) {});
  handlers.Add("StopBtnClick", [](TObject*) {});
  std::vector<TComponent*> read = ReadFormFile(&root, file, &handlers);
  ASSERT_EQ(read.size(), 3u);
  auto* table = dynamic_cast<TTable*>(root.FindComponent("Table1"));
  auto* source = dynamic_cast<TDataSource*>(root.FindComponent("DataSource1"));
  auto* fonora = dynamic_cast<TVxFonora*>(root.FindComponent("Fonora"));
  // A cast gives null for a wrong class as well as for a missing name, so this covers both before
  // the pointers are used.
  ASSERT_TRUE(table && source && fonora);
  EXPECT_EQ(table->TableName(), "db");
  // The form refers to components by name; this shows that the names were turned into pointers.
  EXPECT_EQ(source->DataSet(), table);
  EXPECT_EQ(fonora->DataSource(), source);
  EXPECT_EQ(fonora->DataField(), "Voice");
  EXPECT_EQ(fonora->BufferSizeMS(), 2500);
  EXPECT_TRUE(fonora->OnPlayed() && fonora->OnRecorded());
  TVxWaveFormat* in = fonora->InputFormat()->WaveFormat();
  EXPECT_EQ(std::vector<uint32_t>({in->SamplesPerSec(), in->Channels(), in->BitsPerSample()}),
            std::vector<uint32_t>({44100, 2, 16}));
  TVxWaveFormat* out = fonora->OutputFormat()->WaveFormat();
  EXPECT_EQ(std::vector<uint32_t>({out->FormatTag(), out->SamplesPerSec(), out->Channels(),
                                   out->BitsPerSample(), out->AvgBytesPerSec(), out->BlockAlign()}),
            std::vector<uint32_t>({1, 22050, 1, 16, 44100, 2}));
  // The root stands for the demo's form; its components are written back as they were read.
  EXPECT_EQ(nlohmann::json::parse(WriteForm(&root))["components"],
            nlohmann::json::parse(ReadFileBytes(file))["components"]);
}

// ---- the take under concurrency and beside playback ------------------------------------------

TEST_F(ComponentTest, ARecordingBesidePlaybackIsStoredAtThePost) {
  // At the sound's own pace, so that the five seconds of playback outlast the recording.
  test::ScopedEnv realtime({{"FONORA_VIRTUAL_PACE", "realtime"}});
  StoreFile(fTable, fFonora, MakeWave(fDir + "/earlier.wav", 8000, 40000));
  const std::string earlier = StoredVoice("first");
  fFonora->SetMaxRecordingTime(300);
  bool reached = false;
  fFonora->SetOnRecorded([&](TObject*) { reached = true; });
  ASSERT_TRUE(fFonora->StartRecording());
  ASSERT_TRUE(fFonora->Play());
  ASSERT_TRUE(test::PumpUntil([&] { return reached; }));
  ASSERT_EQ(fFonora->GetState(), asPlaying);
  fTable->Post();
  EXPECT_EQ(fFonora->GetState(), asIdle);
  EXPECT_FALSE(fFonora->Pending());
  EXPECT_NE(StoredVoice("first"), earlier);
  EXPECT_EQ(fFonora->GetLength(), 44 * 300);
}

// Buffer times of no milliseconds or less record with one second of buffer, with and without
// the thread stage; -1000 and less are refused by the device buffers' range.
TEST_F(ComponentTest, NonPositiveBufferTimesRecordWithOneSecond) {
  for (const bool threaded : {true, false}) {
    for (const int32_t ms : {-999, -1, 0}) {
      SCOPED_TRACE(std::to_string(ms) + (threaded ? " threaded" : ""));
      fFonora->SetMultithreaded(threaded);
      fFonora->SetBufferSizeMS(ms);
      Record(200);
      fTable->Post();
      // The buffer time must not change how much is kept: 200 ms give 8,800 bytes with all three
      // values.
      EXPECT_EQ(fFonora->GetLength(), 44 * 200);
    }
    fFonora->SetBufferSizeMS(-1000);
    try {
      fFonora->StartRecording();
      // Records the failure and goes on, so the state is still checked and the other mode still
      // runs.
      ADD_FAILURE() << "StartRecording did not raise";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "BufferTime range between 1 second and 60 seconds!");
    }
    EXPECT_EQ(fFonora->GetState(), asIdle);
  }
}

// A name the component chose, taken by someone else before the recording starts: the next free
// name of the pattern is created and named in TemporaryFile; the other file is left alone.
TEST_F(ComponentTest, AChosenTemporaryNameTakenMeanwhileMovesToAFreeOne) {
  fFonora->SetRecordingType(rtTemporaryFile);
  const std::string chosen = fFonora->TemporaryFile();
  std::ofstream(chosen) << "someone else's";
  // No limit, so the checks on the file below run while the recording is still going on.
  fFonora->SetMaxRecordingTime(0);
  ASSERT_TRUE(fFonora->StartRecording());
  // Must be asked again, since the start may have moved on to another name.
  const std::string used = fFonora->TemporaryFile();
  EXPECT_NE(used, chosen);
  EXPECT_NE(used.find("/__rec__."), std::string::npos) << used;
  EXPECT_TRUE(fs::exists(used));
  // The replacement is created as private to the owner as a first choice would be.
  EXPECT_EQ(fs::status(used).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fFonora->Stop();
  fTable->Post();
  EXPECT_FALSE(fs::exists(used));
  // The post deletes the file that was really used and not the one first chosen.
  EXPECT_EQ(ReadFileBytes(chosen), "someone else's");
}

// ---- daily use: calls and events beside the published ones ------------------------------------

// The exact cut stores exactly the frames of MaxRecordingTime (1000 ms at 22,050 Hz: 22,050
// frames, where the byte-rate cut stores 44 × 1000 bytes), with OnRecorded once while still
// recording, as at the other cut.
TEST_F(ComponentTest, TheExactTimeLimitCutsAtTheFrameWithTheSameEvents) {
  struct Case {
    bool exact;
    int32_t bytes;
  } cases[] = {{false, 44 * 1000}, {true, 22050 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exact);
    fFonora->SetExactRecordingTime(c.exact);
    fFonora->SetMaxRecordingTime(1000);
    std::vector<TVxAudioState> calls;
    fFonora->SetOnRecorded([&](TObject* Sender) {
      EXPECT_EQ(Sender, fFonora);
      calls.push_back(fFonora->GetState());
    });
    ASSERT_TRUE(fFonora->StartRecording());
    ASSERT_TRUE(test::PumpUntil([&] { return !calls.empty(); }));
    Drain();
    EXPECT_EQ(calls, std::vector<TVxAudioState>{asRecording});
    fFonora->Stop();
    fTable->Post();
    EXPECT_EQ(fFonora->GetLength(), c.bytes);
    fFonora->SetOnRecorded(nullptr);
  }
}

// A device named by a part of its name records; a name no device has is refused as a missing
// device is, and DeviceID holds again once the name is cleared.
TEST_F(ComponentTest, TheInputDeviceIsChosenByName) {
  struct Case {
    const char* name;
    int32_t id;
    bool starts;
  } cases[] = {{"TONE:440", 0, true}, {"microphone", 0, false}, {"", 0, true}, {"", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
    fFonora->SetDeviceName(c.name);
    fFonora->SetDeviceID(c.id);
    EXPECT_EQ(fFonora->StartRecording(), c.starts);
    EXPECT_EQ(fFonora->GetState(), c.starts ? asRecording : asIdle);
    fFonora->Stop();
    fTable->Cancel();
  }
}

// Each loss of sound reaches OnSoundLost with the component, where and how long, in order;
// the take counts them.
TEST_F(ComponentTest, LossesOfSoundAreReportedAsTheyHappen) {
  test::ScopedEnv drop{{"FONORA_VIRTUAL_DROP", "120@1000,50@2500"}};
  std::vector<std::string> losses;
  fFonora->SetOnSoundLost([&](TObject* Sender, const SoundLoss& Loss) {
    EXPECT_EQ(Sender, fFonora);
    losses.push_back(SoundLossText(Loss));
  });
  Record(4000);
  Drain();
  EXPECT_EQ(losses,
            (std::vector<std::string>{"Sound lost: 120 ms at 0:01", "Sound lost: 50 ms at 0:02"}));
  EXPECT_EQ(fFonora->SoundLossCount(), 2);
  EXPECT_EQ(fFonora->SoundLostMs(), 170);
}

// A paused recording leaves the paused sound out of the same take; GetState keeps saying
// asRecording, and the query says paused.
TEST_F(ComponentTest, APausedRecordingGoesOnInTheSameTake) {
  test::ScopedEnv pace{{"FONORA_VIRTUAL_PACE", "realtime"}};
  fFonora->SetMaxRecordingTime(0);
  EXPECT_FALSE(fFonora->RecordingPaused());
  fFonora->PauseRecording();  // nothing records: nothing happens
  ASSERT_TRUE(fFonora->StartRecording());
  ASSERT_TRUE(test::PumpUntil([&] { return fFonora->GetPositionMS() >= 300; }));
  fFonora->PauseRecording();
  EXPECT_TRUE(fFonora->RecordingPaused());
  EXPECT_EQ(fFonora->GetState(), asRecording);
  const int64_t atPause = fFonora->GetPositionMS();
  CheckSynchronizeUntil([] { return false; }, 700);
  EXPECT_LE(fFonora->GetPositionMS(), atPause + 400) << "at most the buffer being filled";
  const std::vector<float> levels = fFonora->GetPeakLevels();
  EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](float l) { return l == 0; }));
  fFonora->ResumeRecording();
  EXPECT_FALSE(fFonora->RecordingPaused());
  ASSERT_TRUE(test::PumpUntil([&] { return fFonora->GetPositionMS() >= atPause + 800; }));
  fFonora->Stop();
  fTable->Post();
  // About 1.1 s were taken in about 1.8 s.
  EXPECT_GE(fFonora->GetDuration(), atPause + 800);
  EXPECT_LT(fFonora->GetDuration(), atPause + 800 + 500);
}

// The data of a WAVE file's "data" chunk.
std::vector<uint8_t> WaveData(const std::string& File) {
  const size_t at = File.find("data");
  if (at == std::string::npos || at + 8 > File.size()) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(File.data()) + at + 4;
  const size_t n = std::min<size_t>(GetLE32(p), File.size() - at - 8);
  return std::vector<uint8_t>(p + 4, p + 4 + n);
}

// A start on sound: the recording waits (GetState asRecording, WaitingForSound, position 0)
// through 0.7 s of silence; the take then begins 300 ms before the sound, and
// MaxRecordingTime counts from there, with OnRecorded once, as without the wait.
TEST_F(ComponentTest, AStartOnSoundKeepsThePreRollAndCountsTheLimitFromIt) {
  const std::string path = fDir + "/signal.wav";
  test::WriteWave(path, test::PcmRecord(22050, 1, 16),
                  test::SquarePieces16(22050, 1, {{0.7, 0}, {1.5, 16000}, {0.5, 0}}));
  const std::string input = "file:" + path;
  test::ScopedEnv env{{"FONORA_VIRTUAL_INPUT", input.c_str()}, {"FONORA_VIRTUAL_PACE", "realtime"}};
  fFonora->SetStartOnSound(true);
  EXPECT_EQ(fFonora->StartThresholdDb(), -40);
  EXPECT_EQ(fFonora->PreRollMS(), 300);
  fFonora->SetMaxRecordingTime(1000);
  std::vector<TVxAudioState> recorded;
  fFonora->SetOnRecorded([&](TObject*) { recorded.push_back(fFonora->GetState()); });
  EXPECT_FALSE(fFonora->WaitingForSound());
  ASSERT_TRUE(fFonora->StartRecording());
  EXPECT_EQ(fFonora->GetState(), asRecording);
  EXPECT_TRUE(fFonora->WaitingForSound());
  EXPECT_EQ(fFonora->GetPositionMS(), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !recorded.empty(); }));
  EXPECT_FALSE(fFonora->WaitingForSound());
  Drain();
  EXPECT_EQ(recorded, std::vector<TVxAudioState>{asRecording});
  fFonora->Stop();
  fTable->Post();
  ASSERT_TRUE(fErrors.empty()) << fErrors.front();
  EXPECT_EQ(fFonora->GetLength(), 44 * 1000);
  EXPECT_EQ(test::SoundFrames16(WaveData(StoredVoice("first")), 1).first, 6615);
  fFonora->SetOnRecorded(nullptr);
}

// Trimming the silence at the ends keeps the pause between two sounds whole, in the take's
// own format, for the post and for a saved copy; the take file and its trimmed copy go once
// the record is stored. 1 s silence, 0.5 s sound, 0.5 s gap, 0.5 s sound, 2 s silence.
TEST_F(ComponentTest, TrimmingSilenceKeepsThePauseBetweenSounds) {
  const std::string path = fDir + "/signal.wav";
  test::WriteWave(
      path, test::PcmRecord(22050, 1, 16),
      test::SquarePieces16(22050, 1, {{1, 0}, {0.5, 16000}, {0.5, 0}, {0.5, 16000}, {2, 0}}));
  const std::string input = "file:" + path;
  test::ScopedEnv env{{"FONORA_VIRTUAL_INPUT", input.c_str()}};
  struct Case {
    TVxRecordingType type;
    const char* to;
  } cases[] = {{rtMemory, "pcm:22050:16:1"},
               {rtTemporaryFile, "pcm:22050:16:1"},
               {rtTemporaryFile, "ima-adpcm:22050:1"}};
  fFonora->SetTrimSilence(true);
  EXPECT_EQ(fFonora->TrimThresholdDb(), -50);
  fFonora->SetExactRecordingTime(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.type == rtMemory ? " in memory" : " in a file"));
    fFonora->SetRecordingType(c.type);
    fFonora->OutputFormat()->WaveFormat()->Assign(ParseFormatText(c.to).get());
    Record(4500);  // the signal once
    TMemoryStream saved;
    fFonora->SavePendingRecording(&saved);
    fTable->Post();
    ASSERT_TRUE(fErrors.empty()) << fErrors.front();
    EXPECT_EQ(fFonora->SilenceTrimProblem(), "");
    const bool pcm = std::string(c.to).rfind("pcm", 0) == 0;
    // IMA ADPCM's time by its rounded byte rate, and its last block filled up, part by 30 ms.
    EXPECT_NEAR(fFonora->GetDuration(), 1500, pcm ? 1 : 30);
    const std::string stored = StoredVoice("first");
    EXPECT_EQ(std::string(saved.Bytes().begin(), saved.Bytes().end()), stored);
    if (pcm) {
      const std::vector<uint8_t> data = WaveData(stored);
      ASSERT_EQ(data.size(), 2u * 33075);
      EXPECT_EQ(test::SoundFrames16(data, 1), (std::pair<int64_t, int64_t>{0, 33074}));
      // The gap between the two sounds, whole.
      const std::vector<uint8_t> gap(data.begin() + 2 * 11025, data.begin() + 2 * 22050);
      EXPECT_EQ(test::SoundFrames16(gap, 1).first, -1);
    }
    fTable->Edit();
    fTable->Post();
    for (const auto& e : fs::recursive_directory_iterator(fDir))
      EXPECT_EQ(e.path().string().find("-trimmed"), std::string::npos) << e.path();
  }
  // A threshold above all the take holds (-6 dBFS) would leave nothing: it is stored whole.
  fFonora->SetTrimThresholdDb(-1);
  fFonora->OutputFormat()->WaveFormat()->Assign(ParseFormatText("pcm:22050:16:1").get());
  Record(4500);
  fTable->Post();
  EXPECT_EQ(fFonora->SilenceTrimProblem(), "nothing in the take is louder than -1 dBFS");
  EXPECT_EQ(fFonora->GetLength(), 2 * 99225);
}

// The largest value the database stores: said at the start, warned of at once (the take is
// shorter than ten minutes), and named as what stopped the take.
TEST_F(SmallBlobTest, TheDatabasesLimitIsSaidWarnedOfAndNamed) {
  std::vector<std::string> said;
  fFonora->SetOnLimitNear([&](TObject* Sender, const TakeLimit& Limit, int64_t LeftMs) {
    EXPECT_EQ(Sender, fFonora);
    said.push_back(Limit.what + ", " + std::to_string(LeftMs));
  });
  bool recorded = false;
  fFonora->SetOnRecorded([&](TObject*) {
    said.push_back("recorded");
    recorded = true;
    EXPECT_EQ(fFonora->RecordingStoppedAt(), "") << "still recording";
    fFonora->Stop();
  });
  ASSERT_TRUE(fFonora->StartRecording());
  const std::vector<TakeLimit> limits = fFonora->RecordingLimits();
  ASSERT_FALSE(limits.empty());
  EXPECT_EQ(limits[0].kind, TakeLimit::kValue);
  EXPECT_EQ(limits[0].ms, 1000);
  ASSERT_TRUE(test::PumpUntil([&] { return recorded; }));
  EXPECT_EQ(said, (std::vector<std::string>{"the database's largest value (109,636 bytes), 1000",
                                            "recorded"}));
  EXPECT_EQ(fFonora->RecordingStoppedAt(), "the database's largest value (109,636 bytes)");
  fTable->Post();
  EXPECT_EQ(fFonora->GetLength(), 44 * 1000);
}

}  // namespace
}  // namespace fonora::comptest
