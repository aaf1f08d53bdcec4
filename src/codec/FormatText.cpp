// SPDX-License-Identifier: MIT
// Format texts (see FormatText.h): each kind of text has a name, a format tag and the fields
// that follow the name. Formats that a bit rate picks (MP3) or that have a single layout (GSM
// 6.10) are taken from the codec manager's standard formats, and a text that gives every field
// is completed by the codec's suggestion, both asked through the codec manager's public calls.
#include "codec/FormatText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "acm/Acm.h"
#include "codec/UVxACM.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// The fields a kind of format takes after its name, in order.
enum class Field { Rate, Bits, Channels, Kbps };

struct Kind {
  const char* name;
  uint16_t tag;
  std::vector<Field> fields;
};

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"pcm", WAVE_FORMAT_PCM, {Field::Rate, Field::Bits, Field::Channels}},
      {"alaw", WAVE_FORMAT_ALAW, {Field::Rate, Field::Channels}},
      {"ulaw", WAVE_FORMAT_MULAW, {Field::Rate, Field::Channels}},
      {"ima-adpcm", WAVE_FORMAT_IMA_ADPCM, {Field::Rate, Field::Channels}},
      {"ms-adpcm", WAVE_FORMAT_ADPCM, {Field::Rate, Field::Channels}},
      {"gsm", WAVE_FORMAT_GSM610, {}},
      {"mp3", WAVE_FORMAT_MPEGLAYER3, {Field::Rate, Field::Channels, Field::Kbps}},
      {"flac", WAVE_FORMAT_FLAC, {Field::Rate, Field::Bits, Field::Channels}},
      {"float", WAVE_FORMAT_IEEE_FLOAT, {Field::Rate, Field::Bits, Field::Channels}},
  };
  return kinds;
}

const char* FieldName(Field F) {
  switch (F) {
    case Field::Rate:
      return "RATE";
    case Field::Bits:
      return "BITS";
    case Field::Channels:
      return "CHANNELS";
    case Field::Kbps:
      return "KBPS";
  }
  return "";
}

std::string Usage(const Kind& K) {
  std::string s = K.name;
  for (Field f : K.fields) s += std::string(":") + FieldName(f);
  return s;
}

std::vector<std::string> Split(const std::string& Text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = Text.find(':', start);
    parts.push_back(Text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// A positive decimal number not above Max; raises naming the field otherwise.
uint32_t Number(const std::string& Text, const std::string& Value, Field F, uint32_t Max) {
  uint64_t n = 0;
  bool ok = !Value.empty() && Value.size() <= 10;
  for (char c : Value) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + uint64_t(c - '0');
  }
  if (!ok || n == 0 || n > Max)
    throw Exception(Format("format \"%s\": %s must be a whole number from 1 to %u, not \"%s\"",
                           Text, FieldName(F), Max, Value));
  return static_cast<uint32_t>(n);
}

// The standard formats the codec manager offers for a tag, asked through its public calls;
// nullopt when no codec handles the tag.
std::optional<std::vector<AcmRecord>> StandardFormats(uint16_t Tag) {
  ACMFORMATTAGDETAILSA t{};
  t.cbStruct = sizeof t;
  t.dwFormatTag = Tag;
  if (acmFormatTagDetailsA(nullptr, &t, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR)
    return std::nullopt;
  std::vector<AcmRecord> formats;
  for (DWORD i = 0; i < t.cStandardFormats; ++i) {
    AcmRecord r(t.cbFormatSize, 0);
    ACMFORMATDETAILSA f{};
    f.cbStruct = sizeof f;
    f.dwFormatTag = Tag;
    f.dwFormatIndex = i;
    f.pwfx = r.data();
    f.cbwfx = static_cast<DWORD>(r.size());
    if (acmFormatDetailsA(nullptr, &f, ACM_FORMATDETAILSF_INDEX) != MMSYSERR_NOERROR) break;
    r.resize(wfx::RecordSize(r.data()));
    formats.push_back(std::move(r));
  }
  return formats;
}

std::unique_ptr<TVxWaveFormat> FromRecord(const AcmRecord& R) {
  auto f = std::make_unique<TVxWaveFormat>(
      std::max<int32_t>(static_cast<int32_t>(R.size()), TVxWaveFormat::kMinimumSize));
  std::memcpy(f->Data(), R.data(), R.size());
  f->MarkComplete();
  return f;
}

// The codec's standard MP3 format with this rate, channel count and bit rate.
std::unique_ptr<TVxWaveFormat> StandardMp3(const std::string& Text, uint32_t Rate,
                                           uint16_t Channels, uint32_t Kbps) {
  const std::optional<std::vector<AcmRecord>> standard = StandardFormats(WAVE_FORMAT_MPEGLAYER3);
  if (!standard) throw Exception("no MP3 codec is installed");
  std::string offered;
  for (const AcmRecord& r : *standard) {
    const uint8_t* w = r.data();
    if (wfx::SamplesPerSec(w) != Rate || wfx::Channels(w) != Channels) continue;
    const uint32_t k = wfx::AvgBytesPerSec(w) * 8 / 1000;
    if (k == Kbps) return FromRecord(r);
    offered += (offered.empty() ? "" : ", ") + std::to_string(k);
  }
  if (offered.empty())
    throw Exception(Format("format \"%s\": MP3 has no standard format at %u Hz with %u channels",
                           Text, Rate, unsigned(Channels)));
  throw Exception(Format("format \"%s\": MP3 at %u Hz with %u channels offers %s kbit/s", Text,
                         Rate, unsigned(Channels), offered));
}

// The complete record the codec suggests for a text that gave every field of its kind: from
// PCM of the same rate and channels (and bits, where the kind has them) to the kind's tag, with
// every given field held. nullptr when no codec suggests one; the partial format then stands.
std::unique_ptr<TVxWaveFormat> Suggested(TVxWaveFormat& Given, bool HasBits) {
  const uint16_t pcmBits = HasBits && Given.BitsPerSample() % 8 == 0 && Given.BitsPerSample() <= 32
                               ? Given.BitsPerSample()
                               : 16;
  auto pcm = TVxWaveFormat::CreatePCM(Given.SamplesPerSec(), pcmBits, Given.Channels());
  std::unique_ptr<TVxWaveFormat> out = HVxACMFormat::SuggestFormat(pcm.get(), &Given);
  if (!out || out->FormatTag() != Given.FormatTag() || out->Channels() != Given.Channels() ||
      out->SamplesPerSec() != Given.SamplesPerSec() ||
      (HasBits && out->BitsPerSample() != Given.BitsPerSample()))
    return nullptr;
  return out;
}

}  // namespace

std::unique_ptr<TVxWaveFormat> ParseFormatText(const std::string& Text) {
  // No format text is longer than this; a longer one is not quoted back whole.
  constexpr size_t kLongestText = 64;
  if (Text.size() > kLongestText)
    throw Exception(Format("unknown format: a text of %u characters names none (at most %u)",
                           unsigned(Text.size()), unsigned(kLongestText)));
  const std::vector<std::string> parts = Split(Text);
  const Kind* kind = nullptr;
  for (const Kind& k : Kinds())
    if (parts[0] == k.name) kind = &k;
  if (kind == nullptr) {
    std::string names;
    for (const Kind& k : Kinds()) names += (names.empty() ? "" : ", ") + std::string(k.name);
    throw Exception(Format("unknown format \"%s\" (known: %s)", Text, names));
  }
  const size_t given = parts.size() - 1;
  if (given > kind->fields.size())
    throw Exception(Format("format \"%s\" has too many fields (expected %s)", Text, Usage(*kind)));

  auto format = TVxWaveFormat::CreateDefault();
  format->SetFormatTag(kind->tag);
  uint32_t rate = 0, kbps = 0;
  uint16_t channels = 0;
  for (size_t i = 0; i < given; ++i) {
    const Field f = kind->fields[i];
    const std::string& v = parts[i + 1];
    switch (f) {
      case Field::Rate:
        rate = Number(Text, v, f, 1000000);
        format->SetSamplesPerSec(rate);
        break;
      case Field::Bits:
        format->SetBitsPerSample(static_cast<uint16_t>(Number(Text, v, f, 64)));
        break;
      case Field::Channels:
        channels = static_cast<uint16_t>(Number(Text, v, f, 64));
        format->SetChannels(channels);
        break;
      case Field::Kbps:
        kbps = Number(Text, v, f, 10000);
        break;
    }
  }
  // A bit rate is no field of the record: it picks one of the codec's complete formats.
  if (kbps != 0) return StandardMp3(Text, rate, channels, kbps);
  // A format named without fields (GSM 6.10) has a single rate and channel count; knowing
  // them lets a conversion path reach it through PCM of that rate from any input.
  if (kind->fields.empty()) {
    const std::vector<AcmRecord> standard =
        StandardFormats(kind->tag).value_or(std::vector<AcmRecord>{});
    if (!standard.empty()) return FromRecord(standard.front());
  }
  // Every field given: the record is made complete (block size, byte rate, the codec's extra
  // bytes), so that what needs a whole format (its name, the format choice) can use it at once.
  // PCM is complete from its fields alone.
  if (given == kind->fields.size() && kind->tag != WAVE_FORMAT_PCM) {
    const bool hasBits =
        std::find(kind->fields.begin(), kind->fields.end(), Field::Bits) != kind->fields.end();
    if (std::unique_ptr<TVxWaveFormat> complete = Suggested(*format, hasBits)) return complete;
  }
  return format;
}

std::string FormatToText(const TVxWaveFormat& Format) {
  const uint32_t known = Format.KnownFields();
  if (!(known & wfFormatTag)) return "unknown";
  uint16_t tag = Format.FormatTag();
  // The extensible record is named by its sub-format (the tag its GUID starts with), as
  // "pcm:48000:24:6" for six channels of 24-bit PCM.
  if (tag == WAVE_FORMAT_EXTENSIBLE && Format.Size() >= int32_t(kWaveFormatExSize + 22) &&
      wfx::ExtraSize(Format.Data()) >= 22)
    tag = GetLE16(wfx::Extra(Format.Data()) + 6);
  const Kind* kind = nullptr;
  for (const Kind& k : Kinds())
    if (k.tag == tag) kind = &k;
  std::vector<Field> fields =
      kind ? kind->fields : std::vector<Field>{Field::Rate, Field::Channels};
  std::string text = kind ? kind->name : fonora::Format("tag-0x%04x", unsigned(tag));
  // GSM 6.10 has one rate and one channel count: its name says it all.
  if (kind && kind->fields.empty()) return text;
  for (Field f : fields) {
    std::string v;
    switch (f) {
      case Field::Rate:
        if (known & wfSamplesPerSec) v = std::to_string(Format.SamplesPerSec());
        break;
      case Field::Bits:
        if (known & wfBitsPerSample) v = std::to_string(Format.BitsPerSample());
        break;
      case Field::Channels:
        if (known & wfChannels) v = std::to_string(Format.Channels());
        break;
      case Field::Kbps:
        if (known & wfAvgBytesPerSec)
          v = std::to_string(wfx::AvgBytesPerSec(Format.Data()) * 8 / 1000);
        break;
    }
    // Only trailing fields can be left out.
    if (v.empty()) break;
    text += ":" + v;
  }
  return text;
}

}  // namespace fonora
