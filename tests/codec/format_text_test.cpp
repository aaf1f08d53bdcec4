// SPDX-License-Identifier: MIT
// Format texts typed on the command line.
#include <gtest/gtest.h>

#include <string>

#include "codec/FormatText.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// Parses format texts and checks which fields become known, what values they get, and that writing
// the format out again gives the same text. Faulty texts must raise an exception whose one-line
// message names the offending part. A text's fields are separated by colons, and their number and
// meaning depend on the codec name in front.
TEST(FormatText, KnownFieldsFollowTheText) {
  // A text that gives every field of its kind is a complete record (the codec's suggestion
  // fills in block size, byte rate and extra bytes); one that leaves fields out keeps them
  // unknown, for the codec to suggest when a conversion is set up.
  struct Case {
    const char* text;
    uint16_t tag;
    // Fields can be known without being typed: "alaw:8000:1" names no sample size, yet 8 bits is
    // known, and "gsm" alone fixes rate and channels too.
    uint32_t known;  // of the four basic fields
    uint32_t rate;
    uint16_t bits, channels;
    bool complete;
  } cases[] = {
      {"pcm:44100:16:2", WAVE_FORMAT_PCM, wfBasic, 44100, 16, 2, true},
      {"pcm:8000:8", WAVE_FORMAT_PCM, wfFormatTag | wfSamplesPerSec | wfBitsPerSample, 8000, 8, 0,
       false},
      {"pcm", WAVE_FORMAT_PCM, wfFormatTag, 0, 0, 0, false},
      {"alaw:8000:1", WAVE_FORMAT_ALAW, wfBasic, 8000, 8, 1, true},
      {"ulaw:16000", WAVE_FORMAT_MULAW, wfFormatTag | wfSamplesPerSec, 16000, 0, 0, false},
      {"ima-adpcm", WAVE_FORMAT_IMA_ADPCM, wfFormatTag, 0, 0, 0, false},
      {"ima-adpcm:22050:1", WAVE_FORMAT_IMA_ADPCM, wfBasic, 22050, 4, 1, true},
      {"ms-adpcm:11025:2", WAVE_FORMAT_ADPCM, wfBasic, 11025, 4, 2, true},
      {"gsm", WAVE_FORMAT_GSM610, wfBasic, 8000, 0, 1, true},
      {"mp3:44100:2", WAVE_FORMAT_MPEGLAYER3, wfFormatTag | wfSamplesPerSec | wfChannels, 44100, 0,
       2, false},
      {"flac:48000:24:2", WAVE_FORMAT_FLAC, wfBasic, 48000, 24, 2, true},
      {"flac:44100", WAVE_FORMAT_FLAC, wfFormatTag | wfSamplesPerSec, 44100, 0, 0, false},
      {"float:96000:32:1", WAVE_FORMAT_IEEE_FLOAT, wfBasic, 96000, 32, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = ParseFormatText(c.text);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FormatTag(), c.tag);
    // The mask drops the derived fields, which are checked separately according to whether the
    // record is complete.
    EXPECT_EQ(f->KnownFields() & wfBasic, c.known);
    if (c.complete) {
      EXPECT_TRUE(f->IsValid()) << "a complete record";
    } else {
      EXPECT_EQ(f->KnownFields() & wfDerived, 0u) << "derived fields come from the codec";
    }
    if (c.known & wfSamplesPerSec) {
      EXPECT_EQ(f->SamplesPerSec(), c.rate);
    }
    // The bits of GSM are known but 0, so the table's 0 is not compared; the known mask above
    // already covers that row.
    if ((c.known & wfBitsPerSample) && c.bits != 0) {
      EXPECT_EQ(f->BitsPerSample(), c.bits);
    }
    if (c.known & wfChannels) {
      EXPECT_EQ(f->Channels(), c.channels);
    }
    // Formatting is the inverse of parsing, for partial formats as well: "pcm:8000:8" must not
    // gain a channel field.
    EXPECT_EQ(FormatToText(*f), c.text) << "the text of a parsed format is the same text";
  }
}

// The fourth field is in kilobits per second and selects among the codec's formats; without it,
// "mp3:44100:2" stays incomplete.
TEST(FormatText, Mp3BitRatePicksTheCodecsStandardFormat) {
  auto f = ParseFormatText("mp3:44100:2:128");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FormatTag(), WAVE_FORMAT_MPEGLAYER3);
  EXPECT_TRUE(f->IsValid()) << "a complete record";
  EXPECT_EQ(f->SamplesPerSec(), 44100u);
  EXPECT_EQ(f->Channels(), 2);
  // 128 kbit/s is 128000 / 8 = 16000 bytes a second.
  EXPECT_EQ(f->AvgBytesPerSec(), 128000u / 8);
  EXPECT_EQ(FormatToText(*f), "mp3:44100:2:128");
}

// Covers unknown names, surplus fields, numbers that are malformed, zero, negative or too large,
// empty fields, and well-formed MP3 requests the codec does not offer.
TEST(FormatText, BadTextsSayWhatIsWrong) {
  struct Case {
    const char* text;
    // A part of the message, so the rest of the wording may change without touching this table.
    const char* mentions;
  } cases[] = {
      {"", "unknown format"},
      {"wav", "unknown format"},
      {"PCM:44100", "unknown format"},  // names are lower case
      {"pcm:44100:16:2:1", "too many fields"},
      {"gsm:8000", "too many fields"},
      {"pcm:44k", "RATE"},
      {"pcm:0", "RATE"},
      {"pcm:-8000", "RATE"},
      {"pcm:99999999999", "RATE"},
      {"pcm:44100::2", "BITS"},
      {"alaw:8000:", "CHANNELS"},
      {"ulaw:8000:0", "CHANNELS"},
      {"mp3:44100:2:100", "offers"},
      {"mp3:7000:1:32", "no standard format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseFormatText(c.text);
      // Reached when parsing did not raise, which would otherwise let the row pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.mentions), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().find('\n'), std::string::npos) << "one line";
    }
  }
}

}  // namespace
}  // namespace fonora
