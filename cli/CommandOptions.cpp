// SPDX-License-Identifier: MIT
// Shared options of the commands; their refusals are usage errors that name the option.
#include "CommandOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "CommandRun.h"
#include "Messages.h"
#include "audio/WaveDevices.h"
#include "codec/FormatText.h"

namespace fonora::cli {

// The validator is a function-local static, built at the first call and shared afterwards, so the
// returned reference stays valid for the rest of the program.
const CLI::Validator& RecordKeyCheck() {
  static const CLI::Validator check(
      [](std::string& Text) -> std::string {
        int64_t key = 0;
        const char* end = Text.data() + Text.size();
        const auto r = std::from_chars(Text.data(), end, key);
        // The whole text must be consumed: "12x" parses as 12 but stops at the x and is refused. A
        // number past 64 bits sets r.ec instead of being clamped, and from_chars takes neither a
        // leading blank nor a plus sign.
        if (Text.empty() || r.ec != std::errc() || r.ptr != end)
          return Format("%s is not a record key (a whole number from %lld to %lld)", Quoted(Text),
                        static_cast<long long>(INT64_MIN), static_cast<long long>(INT64_MAX));
        // An empty string tells CLI11 that the value passed; any other text is the error it
        // reports.
        return "";
      },
      "KEY");
  return check;
}

std::unique_ptr<TVxWaveFormat> ParseFormatOption(const std::string& Option,
                                                 const std::string& Text) {
  try {
    return ParseFormatText(Text);
  } catch (const Exception& e) {
    // Rethrown as a UsageError so that RunCommand ends with exit status 2 and points to --help,
    // where a plain Exception would give 1.
    throw UsageError(Option + ": " + e.Message());
  }
}

std::string FormatTextsHelp() {
  return "format text: pcm:RATE:BITS:CHANNELS, alaw:RATE:CHANNELS, ulaw:RATE:CHANNELS, "
         "ima-adpcm:RATE:CHANNELS, ms-adpcm:RATE:CHANNELS, gsm, mp3:RATE:CHANNELS:KBPS, "
         "flac:RATE:BITS:CHANNELS, float:RATE:BITS:CHANNELS; "
         "trailing fields may be left out (the codec suggests them)";
}

void AddOverwriteFlag(CLI::App& Sub, bool& Overwrite) {
  Sub.add_flag("-y,--overwrite", Overwrite, "replace an existing output file");
}

void AddDeviceEnvironmentHelp(CLI::App& Sub) {
  Sub.footer(
      "Environment:\n"
      "  FONORA_AUDIO           portaudio (default) or virtual\n"
      "  FONORA_VIRTUAL_INPUT   silence (default), tone:HZ or file:PATH.wav\n"
      "  FONORA_VIRTUAL_OUTPUT  null (default) or file:PATH.wav\n"
      "  FONORA_VIRTUAL_PACE    realtime (default) or fast\n"
      "  FONORA_AUDIO_DEBUG     set: show the sound system's own diagnostics");
}

// Use *Number only when this returns true: for "2x" from_chars has already stored 2 before the
// leftover x makes the result false. A number too large for 32 bits also returns false and leaves
// *Number as it was.
bool ParseDeviceNumber(const std::string& Text, int32_t* Number) {
  const char* end = Text.data() + Text.size();
  const auto r = std::from_chars(Text.data(), end, *Number);
  return !Text.empty() && r.ec == std::errc() && r.ptr == end;
}

int32_t InputDeviceByName(const std::string& Text) {
  UINT id = 0;
  if (waveInFindDevice(Text, &id) != MMSYSERR_NOERROR)
    throw UsageError("--device " + Quoted(Text) + ": " + WaveLastErrorDetail());
  return static_cast<int32_t>(id);
}

void AddStartOption(CLI::App& Sub, double& Seconds) {
  // Only finite starts of at most kMaxStartSeconds: nan, inf or a value whose milliseconds do
  // not fit in 64 bits would otherwise turn into some other start.
  const CLI::Validator finite(
      [](std::string& Text) -> std::string {
        char* end = nullptr;
        const double v = std::strtod(Text.c_str(), &end);
        // The test for empty text is needed because strtod stops at once on "", right at the
        // terminator, and would pass it as 0. Trailing text as in "12s" leaves *end at the s, and
        // "1e999" overflows to infinity, which isfinite refuses.
        if (Text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v) || v < 0 ||
            v > kMaxStartSeconds)
          return Format("%s is not a start in seconds from 0 to %.0f", Quoted(Text, 24),
                        kMaxStartSeconds);
        return "";
      },
      "SECONDS");
  Sub.add_option("--start", Seconds, "start playing this many seconds into the recording")
      ->check(finite);
}

int64_t StartMilliseconds(double Seconds, int64_t LengthMS) {
  // Rounds to the nearest millisecond; at kMaxStartSeconds the product is 1e12, well within 64
  // bits.
  const auto ms = static_cast<int64_t>(std::llround(Seconds * 1000));
  // A start of 0 is accepted even for an empty recording. The comparison uses the rounded value:
  // with LengthMS 10000, 9.9994 becomes 9999 and passes, while 9.9996 becomes 10000 and is
  // refused.
  if (ms > 0 && ms >= LengthMS)
    throw Exception("--start " + SecondsText(Seconds) + ": the recording is " +
                    SecondsText(double(std::max<int64_t>(LengthMS, 0)) / 1000) + " long");
  return ms;
}
}  // namespace fonora::cli
