// SPDX-License-Identifier: MIT
// MPEG Layer-3 (tag 0x55) with the MPEG Layer-3 WAVE format's 12 extra bytes (id, padding
// flags, block size, frames per block, codec delay). Encoding through libmp3lame (constant
// bit rate), decoding through AvStreamCoder (libavcodec's mp3 parser and its floating-point
// mp3 decoder, ffmpeg's default: faster than the fixed-point one, its samples rounded to 16
// bits as ffmpeg rounds them).
//
// Both directions keep state (the encoder's frames, the parser's partial frame), so a
// block-aligned conversion takes every whole sample frame or byte it is given, and the
// conversion without block alignment ends the stream: the encoder flushes its last frames.
// The decoder drops the codec delay that the format records (at most the 1105 samples a
// LAME encoder puts in front), so that a stream comes back with the length it went in with.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "acm/AcmDriverBases.h"
#include "acm/CodecLibraries.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 12;
constexpr uint16_t kIdMpeg = 1;
constexpr uint32_t kFlagPaddingIso = 0;
// Writers put 1 (a byte stream) or a frame's size here; nothing sound goes beyond this.
constexpr uint16_t kMaxBlockAlign = 8192;
// LAME's encoder delay (576) plus the decoder's (529), in samples.
constexpr uint16_t kLameDelay = 1105;

enum class Version { Mpeg1, Mpeg2, Mpeg25, None };

Version VersionOf(uint32_t rate) {
  switch (rate) {
    case 32000:
    case 44100:
    case 48000:
      return Version::Mpeg1;
    case 16000:
    case 22050:
    case 24000:
      return Version::Mpeg2;
    case 8000:
    case 11025:
    case 12000:
      return Version::Mpeg25;
    default:
      return Version::None;
  }
}

uint32_t SamplesPerFrame(Version v) { return v == Version::Mpeg1 ? 1152 : 576; }

// The Layer III bit rates in kbit/s, in the order of a frame header's bit-rate index (1 to 14):
// MPEG-1's, then those of MPEG-2 and 2.5.
constexpr uint32_t kBitRates[2][14] = {
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};

bool ValidBitRate(Version v, uint32_t kbps) {
  if (v == Version::None) return false;
  const auto& list = kBitRates[v == Version::Mpeg1 ? 0 : 1];
  return std::find(std::begin(list), std::end(list), kbps) != std::end(list);
}

uint32_t DefaultBitRate(Version v, uint16_t ch) {
  uint32_t stereo = v == Version::Mpeg1 ? 128 : v == Version::Mpeg2 ? 64 : 32;
  return ch == 2 ? stereo : stereo / 2;
}

// Bytes of a frame at this rate and bit rate, with or without its padding byte.
uint32_t FrameBytes(uint32_t rate, uint32_t kbps, bool padded) {
  return SamplesPerFrame(VersionOf(rate)) / 8 * kbps * 1000 / rate + (padded ? 1 : 0);
}

// Bytes of the longest frame at this bit rate (with its padding byte).
uint32_t MaxFrameBytes(uint32_t rate, uint32_t kbps) { return FrameBytes(rate, kbps, true); }

// The length of the Layer III frame whose header is h, in a stream of this rate; 0 when h is
// no such header (free-format frames state no length and count as none).
uint32_t FrameLength(const uint8_t* h, uint32_t rate) {
  static constexpr uint32_t kRates[3][3] = {
      {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int kind = version == 3 ? 0 : version == 2 ? 1 : version == 0 ? 2 : -1;
  const int bitIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
  if (kind < 0 || bitIndex == 0 || bitIndex == 15 || rateIndex == 3) return 0;
  if (kRates[kind][rateIndex] != rate) return 0;
  return FrameBytes(rate, kBitRates[kind == 0 ? 0 : 1][bitIndex - 1], ((h[2] >> 1) & 1) != 0);
}

// Reads small pieces of the coded data through a buffer, so that walking from frame to frame
// costs one read per buffer.
class DataWindow {
 public:
  DataWindow(const AcmDataReader& read, uint64_t dataBytes)
      : fRead(read), fEnd(dataBytes), fBuffer(size_t{64} * 1024) {}
  // The 4 bytes at pos; false beyond the data or when the data cannot be read.
  bool Get4(uint64_t pos, uint8_t* out) {
    if (pos + 4 > fEnd) return false;
    if (pos < fStart || pos + 4 > fStart + fHave) {
      const int64_t got = fRead(pos, fBuffer.data(), uint32_t(fBuffer.size()));
      if (got < 4) {
        fFailed = got < 0;
        fHave = 0;
        return false;
      }
      fStart = pos;
      fHave = size_t(got);
    }
    std::memcpy(out, &fBuffer[size_t(pos - fStart)], 4);
    return true;
  }
  bool Failed() const { return fFailed; }

 private:
  const AcmDataReader& fRead;
  uint64_t fEnd;
  std::vector<uint8_t> fBuffer;
  uint64_t fStart = 0;
  size_t fHave = 0;
  bool fFailed = false;
};

AcmRecord Make(uint32_t rate, uint16_t ch, uint32_t kbps) {
  Version v = VersionOf(rate);
  std::vector<uint8_t> e(kExtra, 0);
  PutLE16(&e[0], kIdMpeg);
  PutLE32(&e[2], kFlagPaddingIso);
  PutLE16(&e[6], uint16_t(SamplesPerFrame(v) / 8 * kbps * 1000 / rate));
  PutLE16(&e[8], 1);
  PutLE16(&e[10], kLameDelay);
  return MakeRecord(WAVE_FORMAT_MPEGLAYER3, ch, rate, kbps * 1000 / 8, 1, 0, e);
}

class Mp3Encoder : public AcmConverter {
 public:
  Mp3Encoder(uint32_t rate, uint16_t ch, uint32_t kbps)
      : fRate(rate),
        fCh(ch),
        fKbps(kbps),
        fFrameOut(MaxFrameBytes(rate, kbps)),
        fSpf(SamplesPerFrame(VersionOf(rate))),
        fQueue(size_t{64} * 1024),
        fPcm(size_t(kChunk) * ch),
        fMp3(kChunk * 5 / 4 + 7200) {}
  ~Mp3Encoder() override {
    if (fLame) lame_close(fLame);
  }

  bool Init() {
    fLame = lame_init();
    if (!fLame) return false;
    lame_set_in_samplerate(fLame, int(fRate));
    lame_set_out_samplerate(fLame, int(fRate));
    lame_set_num_channels(fLame, fCh);
    lame_set_mode(fLame, fCh == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(fLame, vbr_off);
    lame_set_brate(fLame, int(fKbps));
    lame_set_bWriteVbrTag(fLame, 0);
    return lame_init_params(fLame) >= 0;
  }

  // Whole output frames for the input, two more for the encoder's look-ahead, and the
  // frames a final flush may add.
  uint32_t DestinationSize(uint32_t n) const override {
    uint64_t frames = n / (2u * fCh);
    return static_cast<uint32_t>(((frames + fSpf - 1) / fSpf + 6) * fFrameOut);
  }
  uint32_t SourceSize(uint32_t d) const override {
    uint32_t frames = d / fFrameOut;
    return frames <= 6 ? 0 : (frames - 6) * fSpf * 2u * fCh;
  }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    uint32_t frameBytes = 2u * fCh;
    uint32_t frames = srcLen / frameBytes;
    // Nothing is handed out unless something is taken in: the caller treats output without
    // input as a broken conversion.
    if (mode == Mode::kBlockAlign && frames == 0) return MMSYSERR_NOERROR;
    if (frames > 0 && !fLame && !Init()) return MMSYSERR_ERROR;
    for (uint32_t done = 0; done < frames;) {
      uint32_t n = std::min(frames - done, kChunk);
      std::memcpy(fPcm.data(), src + size_t(done) * frameBytes, size_t(n) * frameBytes);
      int got;
      if (fCh == 1) {
        got =
            lame_encode_buffer(fLame, fPcm.data(), nullptr, int(n), fMp3.data(), int(fMp3.size()));
      } else {
        got = lame_encode_buffer_interleaved(fLame, fPcm.data(), int(n), fMp3.data(),
                                             int(fMp3.size()));
      }
      if (got < 0) return MMSYSERR_ERROR;
      Queue(got);
      done += n;
    }
    srcUsed = mode == Mode::kBlockAlign ? frames * frameBytes : srcLen;
    if (mode == Mode::kEnd && fLame) {
      // The encoder's last frames; any later data starts a new stream.
      int got = lame_encode_flush(fLame, fMp3.data(), int(fMp3.size()));
      if (got < 0) return MMSYSERR_ERROR;
      Queue(got);
      lame_close(fLame);
      fLame = nullptr;
    }
    dstUsed = fQueue.Take(dst, dstLen);
    return MMSYSERR_NOERROR;
  }

 private:
  static constexpr uint32_t kChunk = 4608;
  void Queue(int n) {
    if (n <= 0) return;
    std::memcpy(fQueue.Reserve(size_t(n)), fMp3.data(), size_t(n));
    fQueue.Commit(size_t(n));
  }

  uint32_t fRate;
  uint16_t fCh;
  uint32_t fKbps, fFrameOut, fSpf;
  lame_global_flags* fLame = nullptr;
  ByteQueue fQueue;
  std::vector<short> fPcm;
  std::vector<unsigned char> fMp3;
};

class Mp3Decoder : public AcmConverter {
 public:
  Mp3Decoder(uint32_t rate, uint16_t ch, uint32_t avgBytes, uint32_t skip)
      : fRate(rate),
        fCh(ch),
        fSpf(SamplesPerFrame(VersionOf(rate))),
        fFrameIn(std::max<uint32_t>(1, uint32_t(uint64_t(avgBytes) * fSpf / rate))),
        fSkip(skip),
        fQueue(size_t{64} * 1024) {}

  bool Init() {
    fCoder = AvStreamCoder::OpenDecoder("mp3float", fRate, fCh, 16, {});
    return fCoder != nullptr;
  }

  // At most one frame completes beyond those the input holds at its nominal size.
  uint32_t DestinationSize(uint32_t n) const override { return (n / fFrameIn + 2) * FrameOut(); }
  uint32_t SourceSize(uint32_t d) const override {
    uint32_t frames = d / FrameOut();
    return frames == 0 ? 0 : frames * fFrameIn - 1;
  }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    // Output is held back only up to one destination's worth: once that much waits, the rest
    // of the source is left for the next call. Buffers are sized from the byte rate the header
    // states, and a stream denser than that (a damaged or variable-rate file) would otherwise
    // pile up decoded sound for as long as it plays. At least one parser step is taken per
    // call, and one step decodes at most one frame, so the queue stays within a destination
    // buffer and a frame.
    // The codec delay still to drop is held on top: it never reaches the destination.
    const int64_t used = fCoder->Decode(src, srcLen, fQueue, dstLen + size_t(fSkip) * 2u * fCh);
    if (used < 0) return MMSYSERR_ERROR;
    // The end of the data: the parser hands out the frame it still holds.
    if (mode == Mode::kEnd && used == srcLen && !fCoder->Finish(fQueue)) return MMSYSERR_ERROR;
    DropCodecDelay();
    srcUsed = static_cast<uint32_t>(used);
    dstUsed = fQueue.Take(dst, dstLen);
    return MMSYSERR_NOERROR;
  }

 private:
  uint32_t FrameOut() const { return fSpf * 2u * fCh; }

  // The codec delay at the start of the stream carries no sound of the input.
  void DropCodecDelay() {
    const uint32_t frameBytes = 2u * fCh;
    const uint32_t frames = std::min<uint32_t>(fSkip, uint32_t(fQueue.Size() / frameBytes));
    uint8_t scrap[1024];
    for (uint32_t left = frames * frameBytes; left > 0;)
      left -= fQueue.Take(scrap, std::min<uint32_t>(left, sizeof scrap));
    fSkip -= frames;
  }

  uint32_t fRate;
  uint16_t fCh;
  uint32_t fSpf, fFrameIn, fSkip;
  std::unique_ptr<AvStreamCoder> fCoder;
  ByteQueue fQueue;
};

class Mp3Driver : public CodecDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_MPEGLAYER3; }
  std::string TagName() const override { return "MPEG Layer-3"; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    for (uint32_t rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u}) {
      Version ver = VersionOf(rate);
      std::vector<uint32_t> rates = ver == Version::Mpeg1 ? std::vector<uint32_t>{64, 128, 192, 320}
                                    : ver == Version::Mpeg2 ? std::vector<uint32_t>{32, 64, 96, 128}
                                                            : std::vector<uint32_t>{16, 32, 48, 64};
      for (uint16_t ch = 1; ch <= 2; ++ch)
        for (uint32_t kbps : rates) v.push_back(Make(rate, ch, kbps));
    }
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    uint16_t ch = wfx::Channels(w);
    uint16_t bits = wfx::BitsPerSample(w);
    return wfx::FormatTag(w) == WAVE_FORMAT_MPEGLAYER3 && ch >= 1 && ch <= 2 &&
           VersionOf(wfx::SamplesPerSec(w)) != Version::None && (bits == 0 || bits == 16) &&
           wfx::BlockAlign(w) >= 1 && wfx::BlockAlign(w) <= kMaxBlockAlign &&
           wfx::AvgBytesPerSec(w) <= 320000 / 8 && wfx::ExtraSize(w) == kExtra &&
           GetLE16(wfx::Extra(w)) == kIdMpeg;
  }

  // Writers that leave the byte rate at 0 (variable or unknown bit rate) get no bit rate in
  // the name.
  std::string FormatName(const uint8_t* w) const override {
    uint32_t kbps = wfx::AvgBytesPerSec(w) * 8 / 1000;
    return GroupedNumber(wfx::SamplesPerSec(w)) + " Hz, " +
           (kbps ? std::to_string(kbps) + " kBit/s, " : std::string()) +
           ChannelsName(wfx::Channels(w));
  }

 protected:
  uint16_t CodecBits() const override { return 0; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                  AcmRecord& out) const override {
    Version v = VersionOf(rate);
    if (v == Version::None) return false;
    uint32_t kbps = DefaultBitRate(v, ch);
    // Keep the bit rate of a destination that is already such a format.
    AcmRecord h;
    if (HintOfLayout(r, rate, ch, h)) {
      uint32_t k = wfx::AvgBytesPerSec(h.data()) * 8 / 1000;
      if (ValidBitRate(v, k) && wfx::AvgBytesPerSec(h.data()) * 8 == k * 1000) kbps = k;
    }
    out = Make(rate, ch, kbps);
    return true;
  }
  std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t* dst) const override {
    uint32_t rate = wfx::SamplesPerSec(dst);
    uint32_t bytes = wfx::AvgBytesPerSec(dst);
    if (bytes * 8 % 1000 != 0 || !ValidBitRate(VersionOf(rate), bytes * 8 / 1000)) return nullptr;
    auto c = std::make_unique<Mp3Encoder>(rate, wfx::Channels(dst), bytes * 8 / 1000);
    if (!c->Init()) return nullptr;  // fails early for settings LAME refuses
    return c;
  }
  // Frames of a constant bit rate follow one another at the stated byte rate, so a sample's
  // frame lies near its share of the bytes; the parser finds the frame starts around there.
  // Decoding starts two frames before the one that holds the sample (its delayed output
  // included): the first frame lacks the data its predecessors keep in the bit reservoir,
  // and the second overlaps with it. A decoder opened anew drops the stated codec delay, so
  // its first output frame stands for the first sample of the frame it starts at.
  bool FindStart(const uint8_t* w, uint64_t sample, uint64_t dataBytes, const AcmDataReader& read,
                 AcmStartPoint& point) const override {
    uint32_t rate = wfx::SamplesPerSec(w), bytes = wfx::AvgBytesPerSec(w);
    uint32_t spf = SamplesPerFrame(VersionOf(rate));
    uint64_t delay = std::min<uint32_t>(GetLE16(wfx::Extra(w) + 10), kLameDelay);
    uint64_t frame = (sample + delay) / spf;
    point = AcmStartPoint{};
    if (frame < 2 || bytes == 0) return true;  // from the start
    frame -= 2;
    const double frameBytes = double(bytes) * spf / rate;
    const uint64_t around = uint64_t(std::llround(frameBytes * double(frame)));
    const uint64_t span = uint64_t{MaxFrameBytes(rate, 320)} * 4;
    uint64_t from = around > span ? around - span : 0;
    if (from >= dataBytes) from = dataBytes > span ? dataBytes - span : 0;
    std::vector<uint8_t> window(size_t(span) * 2);
    int64_t got = read(from, window.data(), uint32_t(window.size()));
    if (got <= 0) return false;
    auto packets = ParsePackets("mp3", rate, wfx::Channels(w), window.data(), size_t(got));
    // The frame start whose number (from its place at the byte rate) is the latest not after
    // the frame wanted. The first packet may begin with the end of a frame cut off by the
    // window, so only starts the parser reached by stepping from frame to frame count.
    bool found = false;
    for (size_t i = 0; i < packets.size(); ++i) {
      const AvParsedPacket& p = packets[i];
      if (i == 0 && from != 0) continue;
      if (window[p.offset] != 0xFF || (window[p.offset + 1] & 0xE0) != 0xE0) continue;
      uint64_t at = from + p.offset;
      uint64_t number = uint64_t(std::llround(double(at) / frameBytes));
      if (number > frame) break;
      point.byte = at;
      point.sample = number * spf;
      found = true;
    }
    if (!found) point = AcmStartPoint{};  // no frame start recognised there: from the start
    return true;
  }
  // The frames of the data, counted by walking from header to header (nothing is decoded),
  // times the samples of a frame, less the codec delay the decoder drops: the sound a decoder
  // hands out. A frame cut off by the end of the data does not count. Bytes that are no frame
  // (a tag, damage: at most 1 MiB) are passed over up to the next header that a second one
  // follows.
  bool TellsStreamSamples(const uint8_t*) const override { return true; }
  bool StreamSamples(const uint8_t* w, uint64_t dataBytes, const AcmDataReader& read,
                     uint64_t& samples) const override {
    const uint32_t rate = wfx::SamplesPerSec(w);
    const uint64_t spf = SamplesPerFrame(VersionOf(rate));
    const uint64_t delay = std::min<uint32_t>(GetLE16(wfx::Extra(w) + 10), kLameDelay);
    DataWindow data(read, dataBytes);
    uint8_t h[4];
    auto lengthAt = [&](uint64_t pos) -> uint32_t {
      return data.Get4(pos, h) ? FrameLength(h, rate) : 0;
    };
    uint64_t frames = 0;
    for (uint64_t pos = 0; pos + 4 <= dataBytes;) {
      uint32_t length = lengthAt(pos);
      if (length == 0) {
        // Resynchronise: a header whose frame ends at the data's end or at another header.
        // A gap longer than any tag is no part of the stream: the count ends there.
        uint64_t q = pos + 1;
        const uint64_t giveUp = std::min<uint64_t>(dataBytes, pos + (1 << 20));
        for (; q + 4 <= giveUp && !data.Failed(); ++q) {
          length = lengthAt(q);
          if (length != 0 && (q + length == dataBytes || lengthAt(q + length) != 0)) break;
          length = 0;
        }
        if (length == 0) break;
        pos = q;
      }
      if (pos + length > dataBytes) break;
      ++frames;
      pos += length;
    }
    if (data.Failed() || frames == 0) return false;
    samples = frames * spf > delay ? frames * spf - delay : 0;
    return true;
  }
  std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t* src) const override {
    uint32_t skip = std::min<uint32_t>(GetLE16(wfx::Extra(src) + 10), kLameDelay);
    // Buffers are sized for the stated byte rate; without one, for 128 kBit/s (a higher
    // rate only makes the decoder hold some output for the next call).
    uint32_t bytes = wfx::AvgBytesPerSec(src) ? wfx::AvgBytesPerSec(src) : 16000;
    bytes = std::max<uint32_t>(bytes, 1000);  // 8 kBit/s, the lowest rate there is
    auto c = std::make_unique<Mp3Decoder>(wfx::SamplesPerSec(src), wfx::Channels(src), bytes, skip);
    if (!c->Init()) return nullptr;
    return c;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateMp3Driver() { return std::make_unique<Mp3Driver>(); }

}  // namespace fonora::acm
