// FLAC inside WAVE (tag 0xF1AC), as FFmpeg reads and writes it: the data chunk holds FLAC
// frames one after another, and the 34 extra bytes of the record are the stream's STREAMINFO
// block (block sizes, rate, channels, bits; the sample count and MD5 left 0, since the
// record is written before the data). Lossless: 16 or 24 bits, 1 or 2 channels, 8000 to
// 96000 Hz, coded from and to PCM of the same layout through libavcodec's flac encoder,
// parser and decoder. A record without extra bytes (the frames carry what the decoder needs)
// is read as well.
//
// Both directions keep state (the encoder's partial frame, the parser's look-ahead), so a
// block-aligned conversion takes every whole sample frame or byte it is given, and the end
// flushes. FLAC frames vary in size: the decoder takes its input in small pieces while its
// output waits, so a run of silence (a few bytes per frame) never piles up in memory.
#include <algorithm>
#include <cstring>

#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 34;  // the STREAMINFO block
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
// The block size of every frame we write (FFmpeg's default up to 48 kHz), as STREAMINFO
// states it.
constexpr uint16_t kBlockSize = 4608;
// Stream bytes the decoder takes while its output waits.
constexpr uint32_t kSmallPiece = 64;

bool ValidLayout(uint32_t rate, uint16_t ch, uint16_t bits) {
  return rate >= kMinRate && rate <= kMaxRate && ch >= 1 && ch <= 2 && (bits == 16 || bits == 24);
}

// The STREAMINFO block a stream of this layout starts with, before its length is known.
std::vector<uint8_t> StreamInfo(uint32_t rate, uint16_t ch, uint16_t bits) {
  std::vector<uint8_t> e(kExtra, 0);
  e[0] = uint8_t(kBlockSize >> 8);
  e[1] = uint8_t(kBlockSize);
  e[2] = uint8_t(kBlockSize >> 8);
  e[3] = uint8_t(kBlockSize);
  // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, then 36 of sample count (0).
  e[10] = uint8_t(rate >> 12);
  e[11] = uint8_t(rate >> 4);
  e[12] = uint8_t(((rate & 0x0F) << 4) | ((ch - 1) << 1) | ((bits - 1) >> 4));
  e[13] = uint8_t(((bits - 1) & 0x0F) << 4);
  return e;
}

// The bits per sample of a FLAC record: its STREAMINFO's when it has one (FFmpeg writes 16 in
// the record's own field whatever the stream holds), otherwise the record's.
uint16_t BitsOf(const uint8_t* w) {
  if (wfx::ExtraSize(w) != kExtra) return wfx::BitsPerSample(w);
  const uint8_t* e = wfx::Extra(w);
  return uint16_t((((e[12] & 0x01) << 4) | (e[13] >> 4)) + 1);
}

AcmRecord Make(uint32_t rate, uint16_t ch, uint16_t bits) {
  uint16_t align = uint16_t(ch * (bits / 8));
  // The byte rate is a guess (FLAC keeps about half of the PCM); players use it only to
  // size buffers.
  return MakeRecord(WAVE_FORMAT_FLAC, ch, rate, rate * align / 2, align, bits,
                    StreamInfo(rate, ch, bits));
}

class FlacEncoder : public AcmConverter {
 public:
  FlacEncoder(std::unique_ptr<AvStreamCoder> coder, uint16_t ch, uint16_t bits)
      : fCoder(std::move(coder)),
        fFrameBytes(ch * (bits / 8u)),
        fPending(size_t(fCoder->FrameSize()) * fFrameBytes),
        fQueue(64 * 1024) {}

  // A verbatim frame is a little larger than its PCM; one more frame's worth may be waiting
  // in the queue, which hands out only what fits.
  uint32_t DestinationSize(uint32_t n) const override { return n + n / 16 + 1024; }
  uint32_t SourceSize(uint32_t d) const override {
    if (d <= 1024) return 0;
    return uint32_t(uint64_t(d - 1024) * 16 / 17) / fFrameBytes * fFrameBytes;
  }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    uint32_t whole = srcLen / fFrameBytes * fFrameBytes;
    // Nothing is handed out unless something is taken in: the caller treats output without
    // input as a broken conversion.
    if (mode == Mode::kBlockAlign && whole == 0) return MMSYSERR_NOERROR;
    const size_t frameBytes = fPending.size();
    for (uint32_t at = 0; at < whole;) {
      uint32_t n = uint32_t(std::min<size_t>(whole - at, frameBytes - fFilled));
      std::memcpy(fPending.data() + fFilled, src + at, n);
      fFilled += n;
      at += n;
      if (fFilled == frameBytes) {
        if (!fCoder->Encode(fPending.data(), fCoder->FrameSize(), fQueue)) return MMSYSERR_ERROR;
        fFilled = 0;
      }
    }
    // A partial sample frame carries no sound and is used up.
    srcUsed = mode == Mode::kBlockAlign ? whole : srcLen;
    if (mode == Mode::kEnd) {
      if (fFilled > 0 && !fCoder->Encode(fPending.data(), uint32_t(fFilled / fFrameBytes), fQueue))
        return MMSYSERR_ERROR;
      fFilled = 0;
      if (!fCoder->Finish(fQueue)) return MMSYSERR_ERROR;
    }
    dstUsed = fQueue.Take(dst, dstLen);
    return MMSYSERR_NOERROR;
  }

 private:
  std::unique_ptr<AvStreamCoder> fCoder;
  uint32_t fFrameBytes;
  std::vector<uint8_t> fPending;  // one packet's sample frames
  size_t fFilled = 0;
  ByteQueue fQueue;
};

class FlacDecoder : public AcmConverter {
 public:
  FlacDecoder(std::unique_ptr<AvStreamCoder> coder, uint16_t ch, uint16_t bits)
      : fCoder(std::move(coder)),
        fFrameBytes(ch * (bits / 8u)),
        fQueue(size_t(kBlockSize) * fFrameBytes * 2) {}

  // Any amount of output may come of a few bytes; the queue hands out what fits.
  uint32_t DestinationSize(uint32_t n) const override {
    return uint32_t(std::min<uint64_t>(uint64_t(n) * 2 + kBlockSize * fFrameBytes, 1u << 30));
  }
  uint32_t SourceSize(uint32_t d) const override { return d / 2; }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    if (mode == Mode::kBlockAlign) {
      // Feed while the output has room, at least a little each call so that the caller
      // sees input taken whenever output comes.
      while (srcUsed < srcLen) {
        uint32_t piece = std::min(fQueue.Size() < dstLen ? 4096u : kSmallPiece, srcLen - srcUsed);
        if (!fCoder->Decode(src + srcUsed, piece, fQueue)) return MMSYSERR_ERROR;
        srcUsed += piece;
        if (fQueue.Size() >= dstLen) break;
      }
    } else {
      if (!fCoder->Decode(src, srcLen, fQueue)) return MMSYSERR_ERROR;
      srcUsed = srcLen;
      if (mode == Mode::kEnd && !fCoder->Finish(fQueue)) return MMSYSERR_ERROR;
    }
    dstUsed = fQueue.Take(dst, dstLen / fFrameBytes * fFrameBytes);
    return MMSYSERR_NOERROR;
  }

 private:
  std::unique_ptr<AvStreamCoder> fCoder;
  uint32_t fFrameBytes;
  ByteQueue fQueue;
};

class FlacDriver : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_FLAC; }
  std::string TagName() const override { return "FLAC"; }
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    for (uint32_t rate : kRates)
      for (uint16_t bits : {16, 24})
        for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(Make(rate, ch, bits));
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    uint32_t rate = wfx::SamplesPerSec(w);
    uint16_t ch = wfx::Channels(w);
    if (wfx::FormatTag(w) != WAVE_FORMAT_FLAC || wfx::BlockAlign(w) == 0) return false;
    if (wfx::ExtraSize(w) == 0) return ValidLayout(rate, ch, wfx::BitsPerSample(w));
    // A STREAMINFO block must state the rate and channels of the record.
    uint16_t bits = BitsOf(w);
    return wfx::ExtraSize(w) == kExtra && ValidLayout(rate, ch, bits) &&
           std::memcmp(wfx::Extra(w) + 10, StreamInfo(rate, ch, bits).data() + 10, 4) == 0;
  }

  std::string FormatName(const uint8_t* w) const override {
    return GroupedNumber(wfx::SamplesPerSec(w)) + " Hz, " + std::to_string(BitsOf(w)) + " Bit, " +
           ChannelsName(wfx::Channels(w));
  }

  // PCM of the same layout, both ways: FLAC keeps every bit.
  bool PairsWith(const uint8_t* own, const uint8_t* pcm) const override {
    return wfx::FormatTag(pcm) == WAVE_FORMAT_PCM &&
           wfx::SamplesPerSec(pcm) == wfx::SamplesPerSec(own) &&
           wfx::Channels(pcm) == wfx::Channels(own) && wfx::BitsPerSample(pcm) == BitsOf(own);
  }

  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override {
    uint32_t rate = wfx::SamplesPerSec(src);
    bool decoding = wfx::FormatTag(src) == WAVE_FORMAT_FLAC;
    uint16_t ch = wfx::Channels(src), bits = decoding ? BitsOf(src) : wfx::BitsPerSample(src);
    if (!decoding && wfx::FormatTag(src) != WAVE_FORMAT_PCM) return false;
    if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag,
                decoding ? WAVE_FORMAT_PCM : WAVE_FORMAT_FLAC) ||
        !Allows(r, ACM_FORMATSUGGESTF_NCHANNELS, r.channels, ch) ||
        !Allows(r, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, r.samplesPerSec, rate) ||
        !Allows(r, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, r.bitsPerSample, bits) ||
        !ValidLayout(rate, ch, bits))
      return false;
    out = decoding ? MakePcmRecord(rate, bits, ch) : Make(rate, ch, bits);
    return true;
  }

  // FLAC frames differ in size, but each header states the sample it starts at: the frame
  // that holds the sample is found by halving the bytes between a frame known to start
  // before it and a place known to lie after it, the parser finding the first frame behind
  // each place tried. Frames decode on their own, so decoding starts at that frame.
  bool FindStart(const uint8_t* w, uint64_t sample, uint64_t dataBytes, const AcmDataReader& read,
                 AcmStartPoint& point) const override {
    const uint32_t rate = wfx::SamplesPerSec(w);
    const uint16_t ch = wfx::Channels(w);
    const uint16_t bits = BitsOf(w);
    // The largest block the stream states, else the largest FLAC has.
    uint32_t block = 65535;
    if (wfx::ExtraSize(w) == kExtra) {
      const uint8_t* e = wfx::Extra(w);
      uint32_t stated = uint32_t(e[2]) << 8 | e[3];
      if (stated >= 16) block = stated;
    }
    // A window holds two frames of the largest kind (a frame is at most a little larger
    // than its samples), so that the parser sees the header after a frame it hands out.
    const size_t window = size_t(block) * ch * (bits / 8u) * 2 + 4096;
    std::vector<uint8_t> bytes(window);
    // The first frame that starts at or after `at`, or none.
    auto probe = [&](uint64_t at, AcmStartPoint& found) {
      int64_t got = read(at, bytes.data(), uint32_t(bytes.size()));
      if (got <= 0) return false;
      for (const AvParsedPacket& p : ParsePackets("flac", rate, ch, bytes.data(), size_t(got))) {
        if (p.sample < 0) continue;
        found.byte = at + p.offset;
        found.sample = uint64_t(p.sample);
        return true;
      }
      return false;
    };
    AcmStartPoint low;  // the stream starts with its first frame
    uint64_t high = dataBytes;
    while (high > low.byte + 1 && sample - low.sample >= block) {
      uint64_t middle = low.byte + (high - low.byte) / 2;
      AcmStartPoint found;
      if (!probe(middle, found) || found.byte >= high || found.sample > sample) {
        high = middle;
      } else if (found.byte <= low.byte) {
        break;  // no progress: the frame found is the one already known
      } else {
        low = found;
      }
    }
    point = low;
    return true;
  }

  std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const override {
    bool encoding = wfx::FormatTag(dst) == WAVE_FORMAT_FLAC;
    const uint8_t* own = encoding ? dst : src;
    const uint8_t* pcm = encoding ? src : dst;
    if (!IsValidFormat(own) || !PairsWith(own, pcm)) return nullptr;
    uint32_t rate = wfx::SamplesPerSec(own);
    uint16_t ch = wfx::Channels(own), bits = BitsOf(own);
    if (encoding) {
      auto coder = AvStreamCoder::OpenEncoder("flac", rate, ch, bits, kBlockSize);
      if (!coder) return nullptr;
      return std::make_unique<FlacEncoder>(std::move(coder), ch, bits);
    }
    std::vector<uint8_t> info(wfx::Extra(own), wfx::Extra(own) + wfx::ExtraSize(own));
    auto coder = AvStreamCoder::OpenDecoder("flac", rate, ch, bits, info);
    if (!coder) return nullptr;
    return std::make_unique<FlacDecoder>(std::move(coder), ch, bits);
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateFlacDriver() { return std::make_unique<FlacDriver>(); }

}  // namespace fonora::acm
