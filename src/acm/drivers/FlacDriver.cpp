// SPDX-License-Identifier: MIT
// FLAC inside WAVE (tag 0xF1AC), as FFmpeg reads and writes it: the data chunk holds FLAC
// frames one after another, and the 34 extra bytes of the record are the stream's STREAMINFO
// block (block sizes, rate, channels, bits; the sample count and MD5 left 0, since the
// record is written before the data). Lossless: 16 or 24 bits, 1 to 8 channels, 8000 to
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
  return rate >= kMinRate && rate <= kMaxRate && ch >= 1 && ch <= 8 && (bits == 16 || bits == 24);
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

// The sample count STREAMINFO states (36 bits); 0 when the record has none or leaves it open.
uint64_t StatedSamples(const uint8_t* w) {
  if (wfx::ExtraSize(w) != kExtra) return 0;
  const uint8_t* e = wfx::Extra(w);
  return uint64_t(e[13] & 0x0F) << 32 | uint64_t(e[14]) << 24 | uint64_t(e[15]) << 16 |
         uint64_t(e[16]) << 8 | e[17];
}

// The block size of every frame but the last, when STREAMINFO states one (its smallest and
// largest block agree); 0 otherwise.
uint32_t StatedFixedBlock(const uint8_t* w) {
  if (wfx::ExtraSize(w) != kExtra) return 0;
  const uint8_t* e = wfx::Extra(w);
  const uint32_t smallest = uint32_t(e[0]) << 8 | e[1], largest = uint32_t(e[2]) << 8 | e[3];
  return smallest == largest && smallest >= 16 ? smallest : 0;
}

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? uint8_t((c << 1) ^ 0x07) : uint8_t(c << 1);
  }
  return c;
}

uint16_t Crc16Step(uint16_t c, uint8_t byte) {
  c ^= uint16_t(byte) << 8;
  for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x8005) : uint16_t(c << 1);
  return c;
}

// What a frame header says: its number (the frame's in a stream of fixed blocks, the first
// sample's otherwise) and its block size.
struct FrameHeader {
  bool variable = false;
  uint64_t number = 0;
  uint32_t block = 0;
};

// The frame header at p (n bytes on), when it is one of a stream of this rate and channels
// and its CRC-8 holds. Only the header is read: nothing is decoded.
bool ReadFrameHeader(const uint8_t* p, size_t n, uint32_t rate, uint16_t ch, FrameHeader& h) {
  static constexpr uint32_t kCodedRates[] = {0,     88200, 176400, 192000, 8000,  16000,
                                             22050, 24000, 32000,  44100,  48000, 96000};
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
  h.variable = (p[1] & 1) != 0;
  const uint8_t sizeCode = p[2] >> 4, rateCode = p[2] & 0x0F, chCode = p[3] >> 4;
  if (sizeCode == 0 || rateCode == 15 || (p[3] & 1) != 0 || ((p[3] >> 1) & 7) == 3) return false;
  if (chCode > 10 || (chCode <= 7 ? chCode + 1u : 2u) != ch) return false;
  // The number, coded as UTF-8 extended to 36 bits.
  size_t at = 4;
  const uint8_t lead = p[at++];
  int more = 0;
  uint64_t v = lead;
  if (lead >= 0x80) {
    while (more < 7 && (lead & (0x40 >> more)) != 0) ++more;
    if (more == 0 || more > (h.variable ? 6 : 5)) return false;
    v = more == 6 ? 0 : lead & (0x3F >> more);
  }
  for (int i = 0; i < more; ++i) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return false;
    v = v << 6 | (p[at++] & 0x3F);
  }
  h.number = v;
  auto take = [&](int bytes) -> int64_t {
    if (at + size_t(bytes) > n) return -1;
    uint32_t x = 0;
    for (int i = 0; i < bytes; ++i) x = x << 8 | p[at++];
    return x;
  };
  int64_t block = 0;
  if (sizeCode == 1) {
    block = 192;
  } else if (sizeCode <= 5) {
    block = 576 << (sizeCode - 2);
  } else if (sizeCode <= 7) {
    block = take(sizeCode == 6 ? 1 : 2);
    if (block < 0) return false;
    ++block;
  } else {
    block = 256 << (sizeCode - 8);
  }
  h.block = uint32_t(block);
  int64_t coded = rateCode < 12 ? kCodedRates[rateCode] : take(rateCode == 12 ? 1 : 2);
  if (coded < 0) return false;
  if (rateCode == 12) coded *= 1000;
  if (rateCode == 14) coded *= 10;
  if (rateCode != 0 && uint32_t(coded) != rate) return false;
  return at < n && Crc8(p, at) == p[at];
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
        fQueue(size_t{64} * 1024) {}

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
    return uint32_t(
        std::min<uint64_t>(uint64_t(n) * 2 + uint64_t{kBlockSize} * fFrameBytes, 1u << 30));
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
    fFed += srcUsed;
    fDecoded = fDecoded || fQueue.Size() > 0;
    // Data that ends without one frame decoded is no FLAC stream (garbage under the tag): a
    // failure, not a recording of no length.
    if (mode == Mode::kEnd && fFed > 0 && !fDecoded) return MMSYSERR_ERROR;
    dstUsed = fQueue.Take(dst, dstLen / fFrameBytes * fFrameBytes);
    return MMSYSERR_NOERROR;
  }

 private:
  std::unique_ptr<AvStreamCoder> fCoder;
  uint32_t fFrameBytes;
  ByteQueue fQueue;
  uint64_t fFed = 0;  // stream bytes taken
  bool fDecoded = false;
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

  // The end of the last whole frame: its header states where it starts (its frame or sample
  // number) and how many samples it holds, and its CRC-16 tells that it is complete. The
  // frames are looked for in the data's tail, the largest two frames long; a frame cut off by
  // the end of the data does not count. Nothing is decoded. Without a whole frame there, the total
  // STREAMINFO states, when it states one.
  // Frames shrink with the sound they code: a mean rate is known only at the end.
  bool VariableRate(const uint8_t*) const override { return true; }
  bool TellsStreamSamples(const uint8_t*) const override { return true; }

  bool StreamSamples(const uint8_t* w, uint64_t dataBytes, const AcmDataReader& read,
                     uint64_t& samples) const override {
    const uint32_t rate = wfx::SamplesPerSec(w);
    const uint16_t ch = wfx::Channels(w);
    auto stated = [&] {
      samples = StatedSamples(w);
      return samples > 0;
    };
    if (dataBytes == 0) {
      samples = 0;
      return true;
    }
    const uint32_t stateBlock = StatedFixedBlock(w);
    const size_t window = std::min<uint64_t>(
        dataBytes, uint64_t(stateBlock ? stateBlock : 65535) * ch * (BitsOf(w) / 8u) * 2 + 4096);
    std::vector<uint8_t> bytes(window);
    const uint64_t from = dataBytes - window;
    const int64_t got = read(from, bytes.data(), uint32_t(window));
    if (got <= 0) return stated();
    const size_t n = size_t(got);
    std::vector<std::pair<size_t, FrameHeader>> found;
    for (size_t i = 0; i + 1 < n; ++i) {
      FrameHeader h;
      if (bytes[i] == 0xFF && ReadFrameHeader(&bytes[i], n - i, rate, ch, h))
        found.push_back({i, h});
    }
    // From the last header back: the first whose frame is whole, its CRC-16 matching the two
    // bytes after it somewhere before the end (bytes after the last frame, a tag, are passed
    // over). A few headers suffice; more are chance matches inside frames.
    constexpr size_t kTried = 16;
    for (size_t k = found.size(), tried = 0; k-- > 0 && tried < kTried; ++tried) {
      const size_t start = found[k].first;
      uint16_t crc = 0;
      bool whole = false;
      for (size_t at = start; at + 2 <= n && !whole; ++at) {
        whole = at >= start + 6 && crc == (uint16_t(bytes[at]) << 8 | bytes[at + 1]);
        crc = Crc16Step(crc, bytes[at]);
      }
      if (!whole) continue;
      const FrameHeader& last = found[k].second;
      uint64_t first = last.number;
      if (!last.variable && first > 0) {
        uint32_t block = stateBlock;
        if (block == 0) {
          // The first frame's block: every frame but the last has it.
          std::vector<uint8_t> head(std::min<uint64_t>(dataBytes, uint64_t{64} * 1024));
          const int64_t headGot = read(0, head.data(), uint32_t(head.size()));
          for (size_t i = 0; block == 0 && headGot > 0 && i + 1 < size_t(headGot); ++i) {
            FrameHeader h;
            if (head[i] == 0xFF && ReadFrameHeader(&head[i], size_t(headGot) - i, rate, ch, h) &&
                !h.variable && h.number == 0)
              block = h.block;
          }
          if (block == 0) return stated();
        }
        first *= block;
      }
      samples = first + last.block;
      return true;
    }
    return stated();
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
