// SPDX-License-Identifier: MIT
// The codec manager's calls: details, names, suggestions, the stream protocol, the format
// choice, and records from outside that must be refused without harm.
#include <gtest/gtest.h>

#include "acm/AcmTestKit.h"

namespace fonora {
namespace {

using namespace testkit;

TEST(AcmMetrics, LargestFormatAndRefusals) {
  DWORD size = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), 0u);
  // The base record takes 18 bytes and a STREAMINFO block 34, which makes 52, just above the 50 of
  // Microsoft ADPCM. The 64-byte buffers used by the tests below and by SuggestFrom rest on this
  // figure: a driver with a larger format changes it, and those buffers must then still be large
  // enough.
  EXPECT_EQ(size, 52u);  // FLAC with its STREAMINFO block
  int dummy;
  // Only the address of dummy matters here: a first argument that is not null is refused. The next
  // two calls likewise break one thing each, the metric number and then the result pointer.
  EXPECT_NE(acmMetrics(&dummy, ACM_METRIC_MAX_SIZE_FORMAT, &size), 0u);
  EXPECT_NE(acmMetrics(nullptr, 1, &size), 0u);
  EXPECT_NE(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), 0u);
}

TEST(AcmFormatTagDetails, EveryDriverByTag) {
  struct Case {
    uint16_t tag;
    const char* name;
    // The size is the 18-byte base record plus the fields the format adds: 32 bytes for Microsoft
    // ADPCM (50), 2 for IMA ADPCM and GSM 6.10 (20), 12 for MPEG Layer-3 (30).
    DWORD support, size;
  } cases[] = {
      {WAVE_FORMAT_PCM, "PCM", ACMDRIVERDETAILS_SUPPORTF_CONVERTER, 18},
      {WAVE_FORMAT_ADPCM, "Microsoft ADPCM", ACMDRIVERDETAILS_SUPPORTF_CODEC, 50},
      {WAVE_FORMAT_ALAW, "CCITT A-Law", ACMDRIVERDETAILS_SUPPORTF_CODEC, 18},
      {WAVE_FORMAT_MULAW, "CCITT u-Law", ACMDRIVERDETAILS_SUPPORTF_CODEC, 18},
      {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", ACMDRIVERDETAILS_SUPPORTF_CODEC, 20},
      {WAVE_FORMAT_GSM610, "GSM 6.10", ACMDRIVERDETAILS_SUPPORTF_CODEC, 20},
      {WAVE_FORMAT_MPEGLAYER3, "MPEG Layer-3", ACMDRIVERDETAILS_SUPPORTF_CODEC, 30},
  };
  for (const auto& c : cases) {
    ACMFORMATTAGDETAILSA d{};
    d.cbStruct = sizeof d;
    d.dwFormatTag = c.tag;
    // Only the tag is filled in, so name, support flags, size and format count all have to come
    // from the call. The assertion stops the test on a failure, since the struct would then hold
    // nothing worth comparing.
    ASSERT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), 0u) << c.name;
    EXPECT_STREQ(d.szFormatTag, c.name);
    EXPECT_EQ(d.fdwSupport, c.support) << c.name;
    EXPECT_EQ(d.cbFormatSize, c.size) << c.name;
    EXPECT_GT(d.cStandardFormats, 0u) << c.name;
  }
  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = 0x1234;
  EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), ACMERR_NOTPOSSIBLE);
  // The tag is set back to PCM, which the loop above has shown to be known, so the short cbStruct
  // is the one reason left for the refusal. It must be reported as a bad parameter, not as an
  // unknown format.
  d.cbStruct = 8;
  d.dwFormatTag = 1;
  EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG),
            MMSYSERR_INVALPARAM);
}

// Answers the name the codec manager gives a record, or "<refused>" for any error code, so that a
// test can compare both outcomes as strings. The record must at least hold its tag, which is read
// before the call.
std::string NameOf(const AcmRecord& r) {
  ACMFORMATDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = wfx::FormatTag(r.data());
  // The struct takes a writable pointer, so the call works on a copy and the caller's record stays
  // as it is. cbwfx is the true length of the copy, whatever extra size the record itself claims.
  AcmRecord copy = r;
  d.pwfx = copy.data();
  d.cbwfx = DWORD(copy.size());
  if (acmFormatDetailsA(nullptr, &d, ACM_FORMATDETAILSF_FORMAT) != 0) return "<refused>";
  return d.szFormat;
}

// The codec records are made by SuggestFrom with only a tag, so channels and rate follow from the
// PCM source. The expected names thus also pin the defaults: the MP3 entry needs the 128 kBit/s
// suggestion, and the GSM name carries no bit figure at all.
TEST(AcmFormatDetails, NamesInOneStyle) {
  AcmRecord pcm22 = acm::MakePcmRecord(22050, 16, 1), pcm8 = acm::MakePcmRecord(8000, 16, 1);
  AcmRecord pcm44 = acm::MakePcmRecord(44100, 16, 2);
  struct Case {
    AcmRecord record;
    const char* name;
  } cases[] = {
      {acm::MakePcmRecord(44100, 16, 2), "44,100 Hz, 16 Bit, Stereo"},
      {acm::MakePcmRecord(96000, 24, 1), "96,000 Hz, 24 Bit, Mono"},
      {SuggestFrom(pcm22.data(), WAVE_FORMAT_IMA_ADPCM), "22,050 Hz, 4 Bit, Mono"},
      {SuggestFrom(pcm22.data(), WAVE_FORMAT_ADPCM), "22,050 Hz, 4 Bit, Mono"},
      {SuggestFrom(pcm8.data(), WAVE_FORMAT_ALAW), "8,000 Hz, 8 Bit, Mono"},
      {SuggestFrom(pcm8.data(), WAVE_FORMAT_GSM610), "8,000 Hz, Mono"},
      {SuggestFrom(pcm44.data(), WAVE_FORMAT_MPEGLAYER3), "44,100 Hz, 128 kBit/s, Stereo"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.record), c.name);
}

TEST(AcmFormatDetails, StandardFormatsByIndexAreValidAndNamed) {
  for (const AcmDriver* drv : AcmDrivers()) {
    // The index runs until the call refuses it. The first refused index must equal the number of
    // standard formats: with 3 formats, 0 to 2 succeed and 3 ends the loop. A driver without
    // formats ends it at index 0.
    for (DWORD i = 0;; ++i) {
      // The filler is not zero, so a field that the call forgot to write shows up as an invalid
      // format instead of passing as an empty one.
      std::vector<uint8_t> buf(64, 0xEE);
      ACMFORMATDETAILSA d{};
      d.cbStruct = sizeof d;
      d.dwFormatTag = drv->FormatTag();
      d.dwFormatIndex = i;
      d.pwfx = buf.data();
      d.cbwfx = DWORD(buf.size());
      if (acmFormatDetailsA(nullptr, &d, ACM_FORMATDETAILSF_INDEX) != 0) {
        EXPECT_EQ(i, drv->StandardFormats().size());
        break;
      }
      EXPECT_TRUE(drv->IsValidFormat(buf.data())) << drv->TagName() << " #" << i;
      EXPECT_NE(d.szFormat[0], 0);
    }
  }
}

TEST(AcmFormatSuggest, RestrictionsPerField) {
  AcmRecord pcm44 = acm::MakePcmRecord(44100, 16, 2), pcm22m = acm::MakePcmRecord(22050, 16, 1);
  AcmRecord ima22 = SuggestFrom(pcm22m.data(), WAVE_FORMAT_IMA_ADPCM);
  ASSERT_FALSE(ima22.empty());
  // A zero in ch, rate or bits means no restriction, because SuggestFrom sets the flag of a field
  // only when its value is not zero. "pcm to 22k 8 bit" leaves the channels open and therefore
  // expects the 2 channels of its source.
  struct Case {
    const char* what;
    // A reference, not a copy: the records named in the table are locals declared above it and
    // must stay alive and unchanged while the cases run.
    const AcmRecord& src;
    uint16_t tag, ch;
    uint32_t rate;
    uint16_t bits;
    bool ok;
    uint16_t wantTag, wantCh;
    uint32_t wantRate;
    uint16_t wantBits;
  } cases[] = {
      {"pcm to mono", pcm44, 1, 1, 0, 0, true, 1, 1, 44100, 16},
      {"pcm to 22k 8 bit", pcm44, 1, 0, 22050, 8, true, 1, 2, 22050, 8},
      {"pcm to ima keeps layout", pcm22m, 0x11, 0, 0, 0, true, 0x11, 1, 22050, 4},
      {"ima needs the source's rate", pcm44, 0x11, 1, 22050, 0, false, 0, 0, 0, 0},
      {"ima has 4 bits only", pcm22m, 0x11, 0, 0, 8, false, 0, 0, 0, 0},
      {"gsm is 8 kHz mono only", pcm22m, 0x31, 0, 0, 0, false, 0, 0, 0, 0},
      {"ima decodes to 16-bit pcm", ima22, 1, 0, 0, 0, true, 1, 1, 22050, 16},
      {"decoding keeps the rate", ima22, 1, 0, 44100, 0, false, 0, 0, 0, 0},
      {"no codec to codec", ima22, 6, 0, 0, 0, false, 0, 0, 0, 0},
      {"unknown tag", pcm44, 0x4242, 0, 0, 0, false, 0, 0, 0, 0},
      {"pcm bits must exist", pcm44, 1, 0, 0, 12, false, 0, 0, 0, 0},
      {"pcm rate in range", pcm44, 1, 0, 192000, 0, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    AcmRecord r = SuggestFrom(c.src.data(), c.tag, c.ch, c.rate, c.bits);
    // SuggestFrom answers an empty record on refusal. This has to be an assertion: if a suggestion
    // expected to succeed came back empty, the field checks below would read from a record that
    // has no bytes.
    ASSERT_EQ(!r.empty(), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(wfx::FormatTag(r.data()), c.wantTag) << c.what;
    EXPECT_EQ(wfx::Channels(r.data()), c.wantCh) << c.what;
    EXPECT_EQ(wfx::SamplesPerSec(r.data()), c.wantRate) << c.what;
    EXPECT_EQ(wfx::BitsPerSample(r.data()), c.wantBits) << c.what;
  }
}

TEST(AcmFormatSuggest, WithoutTagPcmStaysPcmAndCodecsDecode) {
  AcmRecord pcm = acm::MakePcmRecord(8000, 16, 1);
  AcmRecord gsm = SuggestFrom(pcm.data(), WAVE_FORMAT_GSM610);
  std::vector<uint8_t> dst(64, 0);
  // No flag is set, so the destination restricts nothing and the manager chooses the tag itself.
  // For a GSM source that is the decoded form: 16-bit PCM with the source's one channel and 8000
  // Hz.
  ASSERT_EQ(acmFormatSuggest(nullptr, gsm.data(), dst.data(), 64, 0), 0u);
  EXPECT_TRUE(acm::IsPcm16(dst.data(), 1, 8000));
  // The PCM form fits 16 bytes; a GSM record needs 20.
  EXPECT_EQ(acmFormatSuggest(nullptr, gsm.data(), dst.data(), 16, 0), 0u);
  // Now the tag is requested, with room for 19 bytes, one less than the record needs. The same
  // suggestion is made with 64 bytes at the top of this test, so only the room differs.
  wfx::SetFormatTag(dst.data(), WAVE_FORMAT_GSM610);
  EXPECT_EQ(acmFormatSuggest(nullptr, pcm.data(), dst.data(), 19, ACM_FORMATSUGGESTF_WFORMATTAG),
            ACMERR_NOTPOSSIBLE);
}

TEST(AcmFormatSuggest, KeepsTheBitRateOfADestinationThatIsAlreadyMp3) {
  AcmRecord pcm = acm::MakePcmRecord(44100, 16, 2);
  AcmRecord mp3 = SuggestFrom(pcm.data(), WAVE_FORMAT_MPEGLAYER3);
  ASSERT_FALSE(mp3.empty());
  AcmRecord want;
  // Looks for the stereo 44.1 kHz format at 320 kBit/s. The record stores bytes per second, hence
  // 320000 / 8 = 40000. Taking it from the driver's own list ensures that the destination below is
  // a complete record the driver knows.
  for (const AcmRecord& f : AcmFindDriver(WAVE_FORMAT_MPEGLAYER3)->StandardFormats())
    if (wfx::SamplesPerSec(f.data()) == 44100 && wfx::Channels(f.data()) == 2 &&
        wfx::AvgBytesPerSec(f.data()) == 320000 / 8)
      want = f;
  ASSERT_FALSE(want.empty());
  AcmRecord dst = want;
  // The call is told that it has 64 bytes, so the buffer must really be that long. Growing it
  // keeps the MP3 record at the front, where the manager finds it as the existing destination.
  dst.resize(64);
  ASSERT_EQ(acmFormatSuggest(nullptr, pcm.data(), dst.data(), 64, ACM_FORMATSUGGESTF_WFORMATTAG),
            0u);
  EXPECT_EQ(wfx::AvgBytesPerSec(dst.data()), 40000u);
  // SuggestFrom starts from a zeroed destination with only the tag set, so there is no earlier bit
  // rate to keep: 16000 bytes per second are 128000 bits. The two results differ only because of
  // what the destination held before the call.
  EXPECT_EQ(wfx::AvgBytesPerSec(mp3.data()), 16000u);  // the default: 128 kBit/s
}

// Records as they come from damaged files and databases. Each is refused by every call
// that takes a record, and nothing reads beyond what the record's own format needs.
TEST(AcmOutsideInput, DamagedRecordsAreRefused) {
  // The base records are sound, and each case below spoils one field of one of them. A refusal can
  // then be traced to that field.
  AcmRecord pcm = acm::MakePcmRecord(22050, 16, 1);
  AcmRecord ima = SuggestFrom(pcm.data(), WAVE_FORMAT_IMA_ADPCM);
  AcmRecord ms = SuggestFrom(pcm.data(), WAVE_FORMAT_ADPCM);
  AcmRecord mp3 = SuggestFrom(pcm.data(), WAVE_FORMAT_MPEGLAYER3);
  struct Case {
    const char* what;
    AcmRecord record;
  };
  // Takes the record by value, so the change lands in a copy and the base record can serve the
  // next case unspoiled.
  auto with = [](AcmRecord r, auto f) {
    f(r.data());
    return r;
  };
  // Offsets from 18 on lie in the fields behind the base record: 18 is the samples per block of
  // both ADPCM formats, 22 the first coefficient of Microsoft ADPCM. The oversized extra sizes
  // matter because acmStreamOpen gets no buffer length: it has to judge the record by what its
  // format requires, without following the claimed size.
  std::vector<Case> cases = {
      {"zero channels", with(pcm, [](uint8_t* w) { wfx::SetChannels(w, 0); })},
      {"nine channels", with(pcm, [](uint8_t* w) { wfx::SetChannels(w, 9); })},
      {"zero rate", with(pcm, [](uint8_t* w) { wfx::SetSamplesPerSec(w, 0); })},
      {"absurd rate", with(pcm, [](uint8_t* w) { wfx::SetSamplesPerSec(w, 0xFFFFFFFF); })},
      {"block align 0", with(pcm, [](uint8_t* w) { wfx::SetBlockAlign(w, 0); })},
      {"12-bit pcm", with(pcm, [](uint8_t* w) { wfx::SetBitsPerSample(w, 12); })},
      {"unknown tag", with(pcm, [](uint8_t* w) { wfx::SetFormatTag(w, 0x7777); })},
      {"ima block align 0", with(ima, [](uint8_t* w) { wfx::SetBlockAlign(w, 0); })},
      {"ima odd block", with(ima, [](uint8_t* w) { wfx::SetBlockAlign(w, 513); })},
      {"ima extra past buffer", with(ima, [](uint8_t* w) { wfx::SetExtraSize(w, 60000); })},
      {"ima wrong samples per block", with(ima, [](uint8_t* w) { PutLE16(w + 18, 7); })},
      {"ms adpcm foreign coefficients", with(ms, [](uint8_t* w) { PutLE16(w + 22, 1); })},
      {"ms adpcm extra past buffer", with(ms, [](uint8_t* w) { wfx::SetExtraSize(w, 0xFFFF); })},
      {"mp3 odd rate", with(mp3, [](uint8_t* w) { wfx::SetSamplesPerSec(w, 22051); })},
      {"mp3 no extra", with(mp3, [](uint8_t* w) { wfx::SetExtraSize(w, 0); })},
      {"mp3 block align 0", with(mp3, [](uint8_t* w) { wfx::SetBlockAlign(w, 0); })},
      {"mp3 absurd block align", with(mp3, [](uint8_t* w) { wfx::SetBlockAlign(w, 65535); })},
      {"gsm stereo", with(SuggestFrom(acm::MakePcmRecord(8000, 16, 1).data(), 0x31),
                          [](uint8_t* w) { wfx::SetChannels(w, 2); })},
  };
  for (const auto& c : cases) {
    const uint8_t* w = c.record.data();
    // Starts as a value that is not null, so that the check after the call proves that a refused
    // open has cleared the handle rather than left it alone.
    HACMSTREAM has = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&has, nullptr, w, pcm.data(), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
        << c.what;
    EXPECT_EQ(has, nullptr) << c.what;
    // The same record again, now as the destination. Source and destination are checked
    // separately, since a damaged record can arrive on either side.
    EXPECT_EQ(acmStreamOpen(&has, nullptr, pcm.data(), w, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE)
        << c.what;
    std::vector<uint8_t> dst(64, 0);
    EXPECT_NE(acmFormatSuggest(nullptr, w, dst.data(), 64, 0), 0u) << c.what;
    EXPECT_EQ(NameOf(c.record), "<refused>") << c.what;
  }
}

TEST(AcmStream, OpenRefusesWhatNoStepConverts) {
  AcmRecord pcm44 = acm::MakePcmRecord(44100, 16, 2), pcm22 = acm::MakePcmRecord(22050, 16, 1);
  AcmRecord pcm22x8 = acm::MakePcmRecord(22050, 8, 1);
  AcmRecord ima22 = SuggestFrom(pcm22.data(), WAVE_FORMAT_IMA_ADPCM);
  AcmRecord alaw22 = SuggestFrom(pcm22.data(), WAVE_FORMAT_ALAW);
  struct Case {
    const char* what;
    // References to the records above, which must outlive the table. rc is the exact code
    // expected, with 0 for a conversion that one step can do.
    const AcmRecord &src, &dst;
    MMRESULT rc;
  } cases[] = {
      {"pcm to pcm", pcm44, pcm22, 0},
      {"pcm16 to ima", pcm22, ima22, 0},
      {"ima to pcm16", ima22, pcm22, 0},
      {"other layout to ima", pcm44, ima22, ACMERR_NOTPOSSIBLE},
      {"8-bit to ima", pcm22x8, ima22, ACMERR_NOTPOSSIBLE},
      {"ima to 8-bit", ima22, pcm22x8, ACMERR_NOTPOSSIBLE},
      {"codec to codec", ima22, alaw22, ACMERR_NOTPOSSIBLE},
  };
  for (const auto& c : cases) {
    // A query only asks whether the conversion is possible. It takes no handle pointer and leaves
    // no stream behind, so nothing has to be closed here.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, c.src.data(), c.dst.data(), nullptr, 0, 0,
                            ACM_STREAMOPENF_QUERY),
              c.rc)
        << c.what;
  }
  HACMSTREAM has = nullptr;
  // This pair of formats was accepted in the table above, so both refusals come from the flags
  // alone. Asynchronous conversion is a known flag that is not supported; 0x100 is a bit the call
  // does not accept, and it gets a different code.
  EXPECT_EQ(acmStreamOpen(&has, nullptr, pcm44.data(), pcm22.data(), nullptr, 0, 0,
                          ACM_STREAMOPENF_ASYNC),
            MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(acmStreamOpen(&has, nullptr, pcm44.data(), pcm22.data(), nullptr, 0, 0, 0x100),
            MMSYSERR_INVALFLAG);
}

TEST(AcmStream, SizesRoundToBlocks) {
  AcmRecord pcm = acm::MakePcmRecord(22050, 16, 1);
  AcmRecord ima = SuggestFrom(pcm.data(), WAVE_FORMAT_IMA_ADPCM);  // 512-byte blocks of 1017
  HACMSTREAM enc = nullptr, dec = nullptr;
  ASSERT_EQ(acmStreamOpen(&enc, nullptr, pcm.data(), ima.data(), nullptr, 0, 0, 0), 0u);
  ASSERT_EQ(acmStreamOpen(&dec, nullptr, ima.data(), pcm.data(), nullptr, 0, 0, 0), 0u);
  // One IMA block of 512 bytes holds 1017 mono samples, which are 2034 bytes of PCM. From a source
  // size the encoder rounds up: 2035 bytes need two blocks, 1024 bytes. From a destination size it
  // rounds down to whole blocks: 8192 bytes of PCM have room for 4 decoded blocks (8136 bytes), so
  // 4 * 512 bytes of source.
  struct Case {
    HACMSTREAM has;
    DWORD in, flags;
    MMRESULT rc;
    DWORD out;
  } cases[] = {
      {enc, 2034, ACM_STREAMSIZEF_SOURCE, 0, 512},
      {enc, 2035, ACM_STREAMSIZEF_SOURCE, 0, 1024},  // a short last block is padded
      {enc, 1024, ACM_STREAMSIZEF_DESTINATION, 0, 4068},
      {enc, 511, ACM_STREAMSIZEF_DESTINATION, 0, 0},  // not even one block
      {dec, 8192, ACM_STREAMSIZEF_SOURCE, 0, 16 * 2034},
      {dec, 8192, ACM_STREAMSIZEF_DESTINATION, 0, 4 * 512},
      {enc, 100, 7, MMSYSERR_INVALFLAG, 0},
  };
  for (const auto& c : cases) {
    DWORD out = 0;
    EXPECT_EQ(acmStreamSize(c.has, c.in, &out, c.flags), c.rc) << c.in;
    // The result is compared only after a success; a refused call makes no promise about out.
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  EXPECT_EQ(acmStreamClose(enc, 0), 0u);
  EXPECT_EQ(acmStreamClose(dec, 0), 0u);
  DWORD out;
  // The variable still holds the old value, and the call must recognise that it no longer names an
  // open stream. The same goes for closing it a second time.
  EXPECT_EQ(acmStreamSize(enc, 100, &out, 0), MMSYSERR_INVALHANDLE);  // closed
  EXPECT_EQ(acmStreamClose(enc, 0), MMSYSERR_INVALHANDLE);
}

TEST(AcmStream, HeaderProtocol) {
  AcmRecord pcm = acm::MakePcmRecord(8000, 16, 1);
  AcmRecord gsm = SuggestFrom(pcm.data(), WAVE_FORMAT_GSM610);
  HACMSTREAM has = nullptr;
  ASSERT_EQ(acmStreamOpen(&has, nullptr, pcm.data(), gsm.data(), nullptr, 0, 0, 0), 0u);
  // The destination has room for three GSM blocks of 65 bytes, so the source length and the flags
  // decide how much is converted in the steps below.
  std::vector<uint8_t> src(1000, 0), dst(200);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = src.data();
  h.cbSrcLength = DWORD(src.size());
  h.pbDst = dst.data();
  h.cbDstLength = DWORD(dst.size());
  EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
  // Preparing records the buffer lengths, here 1000 and 200. Later conversions may use less of the
  // source but not more, and unpreparing expects the recorded lengths again.
  ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
  EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_NE(acmStreamPrepareHeader(has, &h, 0), 0u);  // twice

  // 1000 bytes are 500 samples: one whole block of 320, the rest by the remainder rule.
  ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
  EXPECT_EQ(h.cbSrcLengthUsed, 640u);
  EXPECT_EQ(h.cbDstLengthUsed, 65u);
  // 360 bytes are what the first conversion left over (1000 - 640). They are only 180 samples,
  // less than a block, so a block-aligned conversion succeeds without taking or making anything.
  // The pointer can stay at the start because the source is all zeros.
  h.cbSrcLength = 360;
  ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
  EXPECT_EQ(h.cbSrcLengthUsed, 0u);
  EXPECT_EQ(h.cbDstLengthUsed, 0u);
  // Without the block-align flag the short rest is taken as well and fills one whole block: 180
  // samples give the same 65 bytes as 320 would.
  ASSERT_EQ(acmStreamConvert(has, &h, 0), 0u);
  EXPECT_EQ(h.cbSrcLengthUsed, 360u);
  EXPECT_EQ(h.cbDstLengthUsed, 65u);

  h.cbSrcLength = 1001;  // beyond the prepared length
  EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_INVALPARAM);
  h.cbSrcLength = 640;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);  // lengths not restored
  // The failed attempt must leave the header prepared, or this second one could not succeed. Only
  // the source length needs restoring, as cbDstLength was never changed.
  h.cbSrcLength = 1000;
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
  EXPECT_FALSE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamClose(has, 0), 0u);
}

// A chooser that records what it was offered and answers from a script.
class ScriptedChooser : public AcmFormatChooser {
 public:
  // What Choose returns: false stands for a dialog that the user has cancelled.
  bool answer = true;
  uint16_t tag = 0;
  std::string format;
  AcmChoiceRequest seen;
  // Looks for the wanted tag and format name among the offer and answers with their indices. When
  // nothing matches, the answer's indices stay untouched although the result may still be true;
  // that is how a test produces an answer outside the offer.
  bool Choose(const AcmChoiceRequest& r, AcmChoiceAnswer& a) override {
    // Stored before the search, so that a test can inspect the offer even when the choice is
    // cancelled.
    seen = r;
    for (size_t t = 0; t < r.tags.size(); ++t)
      for (size_t f = 0; f < r.tags[t].formats.size(); ++f)
        if (r.tags[t].formatTag == tag && r.tags[t].formats[f].name == format) {
          a.tag = int(t);
          a.format = int(f);
        }
    return answer;
  }
};

// Installs a chooser for the length of a scope. Declare it after the chooser: it is then destroyed
// first and the manager never keeps a pointer to a dead object, also when a failed assertion
// leaves the test early.
struct ChooserInstall {
  explicit ChooserInstall(AcmFormatChooser* c) { AcmSetFormatChooser(c); }
  ~ChooserInstall() { AcmSetFormatChooser(nullptr); }
};

// The result points into buf, which must therefore outlive it and must not be resized meanwhile.
// All other fields are zero, meaning no restriction, no title and no initial format.
ACMFORMATCHOOSEA ChooseRecord(std::vector<uint8_t>& buf) {
  ACMFORMATCHOOSEA c{};
  c.cbStruct = sizeof c;
  c.pwfx = buf.data();
  c.cbwfx = DWORD(buf.size());
  return c;
}

TEST(AcmFormatChoose, DefaultChooserCancels) {
  std::vector<uint8_t> buf(50, 0);
  ACMFORMATCHOOSEA c = ChooseRecord(buf);
  EXPECT_EQ(acmFormatChooseA(&c), ACMERR_CANCELED);
  EXPECT_EQ(c.szFormatTag[0], 0);
}

TEST(AcmFormatChoose, ScriptedChoiceFillsFormatAndNames) {
  ScriptedChooser chooser;
  chooser.tag = WAVE_FORMAT_IMA_ADPCM;
  chooser.format = "22,050 Hz, 4 Bit, Mono";
  ChooserInstall install(&chooser);
  std::vector<uint8_t> buf(50, 0);
  ACMFORMATCHOOSEA c = ChooseRecord(buf);
  c.pszTitle = "Compressor";
  ASSERT_EQ(acmFormatChooseA(&c), 0u);
  EXPECT_STREQ(c.szFormatTag, "IMA ADPCM");
  EXPECT_STREQ(c.szFormat, "22,050 Hz, 4 Bit, Mono");
  EXPECT_EQ(wfx::FormatTag(buf.data()), WAVE_FORMAT_IMA_ADPCM);
  EXPECT_EQ(wfx::SamplesPerSec(buf.data()), 22050u);
  EXPECT_EQ(chooser.seen.title, "Compressor");
  // Every driver that has formats of its own offers them.
  size_t offering = 0;
  // A driver with an empty format list has nothing to choose from and must not appear as a tag, so
  // it does not count.
  for (const AcmDriver* d : AcmDrivers()) offering += d->StandardFormats().empty() ? 0 : 1;
  EXPECT_EQ(chooser.seen.tags.size(), offering);

  // An answer outside the offer is a cancel; the names stay as they were.
  chooser.format = "no such format";
  EXPECT_EQ(acmFormatChooseA(&c), ACMERR_CANCELED);
  // The chooser now declines outright. Both ways of not choosing, a false result and an answer
  // that names nothing offered, reach the caller as the same code.
  chooser.answer = false;
  EXPECT_EQ(acmFormatChooseA(&c), ACMERR_CANCELED);
}

TEST(AcmFormatChoose, EnumRestrictionsAndInitialFormat) {
  ScriptedChooser chooser;
  // Each call below ends as cancelled, but by then the chooser has recorded the offer, which is
  // all this test looks at. That is why the return codes inside the lambda are ignored.
  chooser.answer = false;
  ChooserInstall install(&chooser);
  AcmRecord pcm8 = acm::MakePcmRecord(8000, 16, 1);
  AcmRecord ima22 = SuggestFrom(acm::MakePcmRecord(22050, 16, 1).data(), WAVE_FORMAT_IMA_ADPCM);
  std::vector<uint8_t> buf(50, 0);
  auto offered = [&](DWORD e, const uint8_t* en) {
    ACMFORMATCHOOSEA c = ChooseRecord(buf);
    c.fdwEnum = e;
    c.pwfxEnum = en;
    // Cleared before each call: when the manager offers nothing and so may not ask the chooser,
    // the list must come out empty instead of repeating the previous offer.
    chooser.seen = {};
    acmFormatChooseA(&c);
    std::vector<std::string> v;
    for (const auto& t : chooser.seen.tags)
      for (const auto& f : t.formats) v.push_back(t.name + ": " + f.name);
    return v;
  };
  // Convertible in one step from 8 kHz mono 16-bit PCM, and mono 8 kHz only: every PCM
  // variant and one format of each codec.
  auto v =
      offered(ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_NCHANNELS | ACM_FORMATENUMF_NSAMPLESPERSEC,
              pcm8.data());
  EXPECT_NE(std::find(v.begin(), v.end(), "GSM 6.10: 8,000 Hz, Mono"), v.end());
  EXPECT_NE(std::find(v.begin(), v.end(), "PCM: 8,000 Hz, 8 Bit, Mono"), v.end());
  // Stereo is ruled out by the channel restriction, and the 22,050 Hz format in the next line by
  // the rate restriction.
  EXPECT_EQ(std::find(v.begin(), v.end(), "PCM: 8,000 Hz, 8 Bit, Stereo"), v.end());
  EXPECT_EQ(std::find(v.begin(), v.end(), "IMA ADPCM: 22,050 Hz, 4 Bit, Mono"), v.end());
  // Only the tag.
  v = offered(ACM_FORMATENUMF_WFORMATTAG, ima22.data());
  // Without this the loop below would also pass on an empty offer and prove nothing.
  ASSERT_FALSE(v.empty());
  for (const auto& s : v) EXPECT_EQ(s.rfind("IMA ADPCM: ", 0), 0u) << s;
  // Device formats are PCM; no codec here is hardware.
  v = offered(ACM_FORMATENUMF_OUTPUT, nullptr);
  for (const auto& s : v) EXPECT_EQ(s.rfind("PCM: ", 0), 0u) << s;
  EXPECT_TRUE(offered(ACM_FORMATENUMF_HARDWARE, nullptr).empty());
  // A restriction that needs a format but has none is refused before any offer.
  ACMFORMATCHOOSEA c = ChooseRecord(buf);
  // pwfxEnum is still null from ChooseRecord, so there is no format to convert from.
  c.fdwEnum = ACM_FORMATENUMF_CONVERT;
  EXPECT_EQ(acmFormatChooseA(&c), MMSYSERR_INVALPARAM);

  // The initial format is found among the offer.
  std::copy(ima22.begin(), ima22.end(), buf.begin());
  // Built anew to drop the conversion restriction of the refused call. buf now starts with the IMA
  // record, and the style flag below tells the manager to read it as the initial format.
  c = ChooseRecord(buf);
  c.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  acmFormatChooseA(&c);
  // The indices are used to subscript the offer below, so a negative one, meaning not found, has
  // to end the test here.
  ASSERT_GE(chooser.seen.initialTag, 0);
  ASSERT_GE(chooser.seen.initialFormat, 0);
  const auto& tag = chooser.seen.tags[chooser.seen.initialTag];
  EXPECT_EQ(tag.name, "IMA ADPCM");
  EXPECT_EQ(tag.formats[chooser.seen.initialFormat].name, "22,050 Hz, 4 Bit, Mono");
}

// A driver that fails its second conversion, as a codec does on damaged data.
class FailingDriver : public acm::CodecDriver {
 public:
  static constexpr uint16_t kTag = 0xFFF0;
  uint16_t FormatTag() const override { return kTag; }
  std::string TagName() const override { return "Failing"; }
  uint32_t MaxFormatSize() const override { return 18; }
  // Having no formats of its own, the driver is reached only through its tag, by way of
  // MakeFormat.
  std::vector<AcmRecord> StandardFormats() const override { return {}; }
  bool IsValidFormat(const uint8_t* w) const override {
    return wfx::FormatTag(w) == kTag && wfx::Channels(w) == 1 && wfx::BlockAlign(w) == 2 &&
           wfx::ExtraSize(w) == 0;
  }

 protected:
  uint16_t CodecBits() const override { return 16; }
  // Fills out before it decides, so out holds a record even when the result is false; only the
  // result counts. For 8000 Hz mono it gives 16000 bytes per second in blocks of 2 bytes, which
  // IsValidFormat accepts.
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction&,
                  AcmRecord& out) const override {
    out = acm::MakeRecord(kTag, ch, rate, rate * 2, 2, 16);
    return ch == 1;
  }
  struct Conv : AcmConverter {
    // Counted per converter, so each newly opened stream gets one good conversion before the
    // failing one.
    int calls = 0;
    uint32_t DestinationSize(uint32_t n) const override { return n; }
    uint32_t SourceSize(uint32_t d) const override { return d; }
    MMRESULT Convert(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t room, Mode, uint32_t& used,
                     uint32_t& made) override {
      // The failing call returns before it sets used and made, so the caller must not rely on
      // either after an error.
      if (++calls == 2) return MMSYSERR_ERROR;
      // Copies whole 16-bit samples only and never more than fits: 7 bytes of source with enough
      // room give 6.
      used = made = std::min(n, room) & ~1u;
      std::memcpy(d, s, made);
      return 0;
    }
  };
  std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t*) const override {
    return std::make_unique<Conv>();
  }
  std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t*) const override {
    return std::make_unique<Conv>();
  }
};

TEST(AcmRegistry, ExtraDriversComeAndGo) {
  ASSERT_TRUE(AcmRegisterDriver(std::make_unique<FailingDriver>()));
  EXPECT_FALSE(AcmRegisterDriver(std::make_unique<FailingDriver>()));  // tag taken
  AcmRecord pcm = acm::MakePcmRecord(8000, 16, 1);
  AcmRecord f = SuggestFrom(pcm.data(), FailingDriver::kTag);
  ASSERT_FALSE(f.empty());
  std::vector<uint8_t> out;
  // Three seconds are 48000 bytes, far more than the 8192-byte source buffer of ConvertAll, so a
  // second conversion is needed and fails. ConvertAll closes its stream on failure too, so no
  // stream uses the driver when it is unregistered below.
  EXPECT_FALSE(ConvertAll(pcm.data(), f.data(), Sine(8000, 1, 3, 440), out));
  // The registry is shared by the whole program; removing the driver keeps it out of the tests
  // that walk AcmDrivers.
  EXPECT_TRUE(AcmUnregisterDriver(FailingDriver::kTag));
  EXPECT_EQ(AcmFindDriver(FailingDriver::kTag), nullptr);
}

}  // namespace
}  // namespace fonora
