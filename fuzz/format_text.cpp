// SPDX-License-Identifier: MIT
// Parses arbitrary text as a format text typed on the command line. A text is either refused
// with a fonora::Exception carrying a one-line message, or names a format whose own text
// parses back to the same known fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/FormatText.h"
#include "platform/rtl/SysUtils.h"

using namespace fonora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TVxWaveFormat> f;
  try {
    f = ParseFormatText(text);
  } catch (const Exception& e) {
    if (e.Message().empty()) std::abort();
    return 0;
  }
  if (!f || !(f->KnownFields() & wfFormatTag)) std::abort();
  auto again = ParseFormatText(FormatToText(*f));
  if ((again->KnownFields() & wfBasic) != (f->KnownFields() & wfBasic)) std::abort();
  if (!again->Matches(*f)) std::abort();
  return 0;
}
