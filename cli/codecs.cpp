// SPDX-License-Identifier: MIT
// fonora codecs [--formats] [--json]: the codec manager's drivers with tag, name and support
// flags, and with --formats each driver's standard formats.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandRun.h"
#include "Commands.h"
#include "acm/Acm.h"
#include "codec/UVxACM.h"

namespace fonora::cli {
namespace {

// The record holds the raw bytes of one wave format, cut to the length it really uses, and is read
// through the wfx accessors.
struct FormatEntry {
  std::string name;
  std::vector<uint8_t> record;
};

struct DriverEntry {
  RVxACMFormatTagDetails details;
  std::vector<FormatEntry> formats;
};

// Bit i of the set selects kNames[i], so the order of the table must match the bit order: a set
// with bits 0 and 2 gives "async", "converter".
std::vector<std::string> SupportNames(TVxACMSupportSet S) {
  static const char* kNames[] = {"async", "codec", "converter", "filter", "hardware"};
  std::vector<std::string> v;
  for (int i = 0; i < 5; ++i)
    if (S & (1u << i)) v.push_back(kNames[i]);
  return v;
}

// A comma goes in only once s has text, so {"codec", "filter"} becomes "codec,filter"; an empty
// list becomes "-", which keeps the text column filled.
std::string Join(const std::vector<std::string>& V) {
  std::string s;
  for (const auto& x : V) s += (s.empty() ? "" : ",") + x;
  return s.empty() ? "-" : s;
}

// Pads to at least four digits, so tag 1 gives "0x0001"; a full 32-bit value needs 11 bytes with
// its terminator and fits the buffer.
std::string Hex(uint32_t Tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", Tag);
  return buf;
}

// Every driver through the codec manager's tag enumeration, and its standard formats.
std::vector<DriverEntry> Collect(bool WithFormats) {
  std::vector<DriverEntry> drivers;
  // The number of tags is not asked for: the index rises until the codec manager refuses one, and
  // that refusal ends the list.
  for (DWORD index = 0;; ++index) {
    ACMFORMATTAGDETAILSA t{};
    t.cbStruct = sizeof t;
    t.dwFormatTagIndex = index;
    if (acmFormatTagDetailsA(nullptr, &t, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) break;
    DriverEntry d;
    GetACMFormatTagDetails(int32_t(t.dwFormatTag), d.details);
    // Without WithFormats the condition fails at once and the driver's format list stays empty.
    for (DWORD i = 0; WithFormats && i < t.cStandardFormats; ++i) {
      // cbFormatSize is the size of the tag's largest format, so the buffer has room for whichever
      // one is returned.
      std::vector<uint8_t> record(t.cbFormatSize, 0);
      ACMFORMATDETAILSA f{};
      f.cbStruct = sizeof f;
      f.dwFormatTag = t.dwFormatTag;
      f.dwFormatIndex = i;
      f.pwfx = record.data();
      f.cbwfx = DWORD(record.size());
      // A refused index ends only this driver's formats; the driver is still listed with those
      // already gathered.
      if (acmFormatDetailsA(nullptr, &f, ACM_FORMATDETAILSF_INDEX) != MMSYSERR_NOERROR) break;
      // Drops the unused tail of a buffer that was sized for the largest format.
      record.resize(wfx::RecordSize(record.data()));
      d.formats.push_back({f.szFormat, record});
    }
    drivers.push_back(std::move(d));
  }
  return drivers;
}

void Run(bool Formats, bool Json) {
  auto drivers = Collect(Formats);
  if (Json) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& d : drivers) {
      nlohmann::json j = {{"tag", d.details.FormatTag},
                          {"tag_hex", Hex(d.details.FormatTag)},
                          {"name", d.details.Name},
                          {"support", SupportNames(d.details.Support)},
                          {"max_format_size", d.details.FormatSize}};
      if (Formats) {
        // Set before the loop so that a driver without formats shows an empty array rather than no
        // key.
        j["formats"] = nlohmann::json::array();
        for (const auto& f : d.formats) {
          const uint8_t* w = f.record.data();
          j["formats"].push_back({{"name", f.name},
                                  {"channels", wfx::Channels(w)},
                                  {"samples_per_sec", wfx::SamplesPerSec(w)},
                                  {"bits_per_sample", wfx::BitsPerSample(w)},
                                  {"block_align", wfx::BlockAlign(w)},
                                  {"avg_bytes_per_sec", wfx::AvgBytesPerSec(w)}});
        }
      }
      out.push_back(j);
    }
    std::cout << nlohmann::json{{"codecs", out}}.dump(2) << "\n";
    return;
  }
  std::printf("%-8s %-18s %-10s %s\n", "Tag", "Name", "Support", "Largest format");
  for (const auto& d : drivers) {
    std::printf("%-8s %-18s %-10s %u bytes\n", Hex(d.details.FormatTag).c_str(),
                d.details.Name.c_str(), Join(SupportNames(d.details.Support)).c_str(),
                d.details.FormatSize);
    // Prints nothing without --formats, since Collect then left the list empty.
    for (const auto& f : d.formats) {
      const uint8_t* w = f.record.data();
      std::printf("           %-32s %7u bytes/s, block %u\n", f.name.c_str(),
                  wfx::AvgBytesPerSec(w), wfx::BlockAlign(w));
    }
  }
}

void Setup(CLI::App& Sub) {
  // The flags are bound to these values by reference and filled in after Setup has returned; the
  // callback's captured pointers keep them alive until then.
  auto formats = std::make_shared<bool>(false), json = std::make_shared<bool>(false);
  Sub.add_flag("--formats", *formats, "List each codec's standard formats");
  Sub.add_flag("--json", *json, "Machine-readable output");
  Sub.callback([formats, json] { RunCommand("codecs", [&] { Run(*formats, *json); }); });
}

// Built during static initialization, which hands over Setup without a call to it in this code.
CommandRegistrar reg("codecs", "List the codecs of the codec manager", &Setup);

}  // namespace
}  // namespace fonora::cli
