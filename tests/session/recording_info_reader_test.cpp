// SPDX-License-Identifier: MIT
// RecordingInfoReader answers what RecordingInfo::Read answers, field for field and failure
// for failure, over stored values of every kind a table may hold: the formats the codec manager
// writes (those whose stream tells its length among them), headers reaching past the first
// bytes, cut and damaged files, records no codec knows, values that are no WAVE file; each read
// twice and in turns, so that the formats it keeps serve other recordings of the same format,
// from a stream and held in memory. A plain recording costs one read of its stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/UVxACM.h"
#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "session/RecordingInfo.h"
#include "session/RecordingInfoReader.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(TBytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
TBytes Chunk(const char* Id, const TBytes& Data, uint32_t Declared = UINT32_MAX) {
  TBytes b(Id, Id + 4);
  Put32(b, Declared == UINT32_MAX ? uint32_t(Data.size()) : Declared);
  b.insert(b.end(), Data.begin(), Data.end());
  if (Data.size() % 2) b.push_back(0);
  return b;
}
TBytes Riff(const std::vector<TBytes>& Chunks, const char* Id = "RIFF") {
  TBytes body{'W', 'A', 'V', 'E'};
  for (const TBytes& c : Chunks) body.insert(body.end(), c.begin(), c.end());
  TBytes b(Id, Id + 4);
  Put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
TBytes Record(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint32_t Avg, uint16_t Align,
              uint16_t Bits, int Extra = -1) {
  TBytes r;
  Put16(r, Tag), Put16(r, Channels), Put32(r, Rate), Put32(r, Avg), Put16(r, Align), Put16(r, Bits);
  if (Extra >= 0) Put16(r, uint16_t(Extra)), r.resize(r.size() + size_t(Extra));
  return r;
}
TBytes Ramp(size_t N) {
  TBytes b(N);
  for (size_t i = 0; i < N; ++i) b[i] = uint8_t(i * 7);
  return b;
}
TBytes Count(uint32_t Samples) {
  TBytes b;
  Put32(b, Samples);
  return b;
}

// A WAVE file as the project's writer makes it: the codec manager's own record for Tag (from
// 8000 Hz 16-bit mono), with Data as its sample bytes (not decodable sound: only a count that
// reads the data sees them).
TBytes Written(uint16_t Tag, size_t Data) {
  auto pcm = TVxWaveFormat::CreatePCM16(8000, 1);
  std::unique_ptr<TVxWaveFormat> format = TVxWaveFormat::CreateDefault();
  if (Tag == WAVE_FORMAT_PCM) {
    format->Assign(pcm.get());
  } else {
    auto want = TVxWaveFormat::CreateDefault();
    want->SetFormatTag(Tag);
    format = HVxACMFormat::SuggestFormat(pcm.get(), want.get());
  }
  TVxMemoryStream file;
  {
    auto stream = TVxWaveStreamFormat::CreateFrom(format.get());
    auto writer = TVxMMIOWaveStream::OpenWriteStream(&file, stream.get());
    TBytes samples = Ramp(Data);
    writer->Write(MakeMemBlockAt(samples.data(), int32_t(samples.size())));
  }
  return file.MemoryStream()->Bytes();
}

// A memory stream that counts its reads.
class TCountingStream : public TMemoryStream {
 public:
  explicit TCountingStream(const TBytes& B) {
    Write(B.data(), int32_t(B.size()));
    Seek(0, soFromBeginning);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Count);
  }
  int Reads = 0;
};

// One answer as the comparison sees it: every field, or the failure's message.
std::string Outcome(const RecordingInfo& I) {
  std::string s = std::to_string(I.byteLength) + "|" + std::to_string(I.dataBytes) + "|" +
                  std::to_string(I.frames) + "|" + std::to_string(I.playingMs) + "|" +
                  I.formatText + "|" + I.compressorText + "|";
  if (I.format) {
    s += "format " + std::to_string(I.format->KnownFields()) + ":";
    s.append(reinterpret_cast<const char*>(I.format->Data()), size_t(I.format->Size()));
  }
  return s;
}
template <class F>
std::string Outcome(F Read) {
  try {
    return Outcome(Read());
  } catch (const Exception& e) {
    return std::string("raised: ") + e.what();
  }
}

TEST(RecordingInfoReader, AnswersWhatTheWholeReadAnswers) {
  const TBytes pcm8 = Record(WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8);
  const TBytes pcm16 = Record(WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16);
  struct Case {
    const char* name;
    TBytes file;
  } cases[] = {
      {"pcm", Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(400))})},
      {"pcm, same format, other length", Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(8001))})},
      {"pcm, data cut short", Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(300), 1000)})},
      {"pcm with a fact count", Riff({Chunk("fmt ", pcm16), Chunk("fact", Count(1234)),
                                      Chunk("data", Ramp(4000))})},
      {"pcm with a fact count of 0",
       Riff({Chunk("fmt ", pcm16), Chunk("fact", Count(0)), Chunk("data", Ramp(4000))})},
      {"pcm, header past the first bytes",
       Riff({Chunk("LIST", Ramp(3000)), Chunk("fmt ", pcm16), Chunk("data", Ramp(5000))})},
      {"pcm, data chunk past the first bytes",
       Riff({Chunk("fmt ", pcm16), Chunk("JUNK", Ramp(1100)), Chunk("data", Ramp(64))})},
      {"pcm, fact after data", Riff({Chunk("fmt ", pcm16), Chunk("data", Ramp(64)),
                                     Chunk("fact", Count(9))})},
      {"pcm without byte rate or alignment",
       Riff({Chunk("fmt ", Record(WAVE_FORMAT_PCM, 1, 8000, 0, 0, 16)), Chunk("data", Ramp(100))})},
      {"pcm of 0 channels",
       Riff({Chunk("fmt ", Record(WAVE_FORMAT_PCM, 0, 8000, 0, 0, 16)), Chunk("data", Ramp(100))})},
      {"pcm record too short", Riff({Chunk("fmt ", TBytes(pcm8.begin(), pcm8.begin() + 14)),
                                     Chunk("data", Ramp(10))})},
      {"a tag no codec knows",
       Riff({Chunk("fmt ", Record(0x7A7A, 1, 8000, 1000, 1, 0, 0)), Chunk("data", Ramp(100))})},
      {"extra bytes beyond the chunk",
       Riff({Chunk("fmt ", Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 40)),
             Chunk("data", Ramp(512))})},
      {"no data chunk", Riff({Chunk("fmt ", pcm8)})},
      {"unfinished take (RIFF size 0)",
       [&] {
         TBytes b = Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(40))});
         std::memset(b.data() + 4, 0, 4);
         return b;
       }()},
      {"64-bit form", Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(40))}, "RF64")},
      {"text", TBytes{'n', 'o', ' ', 's', 'o', 'u', 'n', 'd'}},
      {"empty", TBytes{}},
      {"ima adpcm", Written(WAVE_FORMAT_IMA_ADPCM, 1024)},
      {"gsm 6.10", Written(WAVE_FORMAT_GSM610, 650)},
      {"a-law", Written(WAVE_FORMAT_ALAW, 3000)},
      {"mp3 (counted from its data)", Written(WAVE_FORMAT_MPEGLAYER3, 2000)},
      {"flac (counted from its data)", Written(WAVE_FORMAT_FLAC, 2000)},
      {"written pcm", Written(WAVE_FORMAT_PCM, 16000)},
  };
  RecordingInfoReader reader;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? " (again)" : ""));
      TMemoryStream whole, part;
      whole.Write(c.file.data(), int32_t(c.file.size()));
      part.Write(c.file.data(), int32_t(c.file.size()));
      const std::string expected = Outcome([&] { return RecordingInfo::Read(&whole, true); });
      EXPECT_EQ(Outcome([&] { return reader.Read(&part); }), expected);
      EXPECT_EQ(Outcome([&] { return reader.Read(c.file.data(), int64_t(c.file.size())); }),
                expected)
          << "held in memory";
    }
  }
}

TEST(RecordingInfoReader, APlainRecordingCostsOneRead) {
  const TBytes pcm8 = Record(WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8);
  RecordingInfoReader reader;
  for (size_t data : {400u, 100000u}) {
    TCountingStream file(Riff({Chunk("fmt ", pcm8), Chunk("data", Ramp(data))}));
    const RecordingInfo info = reader.Read(&file);
    EXPECT_EQ(info.playingMs, int64_t(data / 8));
    EXPECT_EQ(info.formatText, "PCM, 8,000 Hz, 8 Bit, Mono");
    EXPECT_EQ(file.Reads, 1);
  }
}

}  // namespace
}  // namespace fonora
