// SPDX-License-Identifier: MIT
// The run time's general number format (see FloatFormat.h).
#include "FloatFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fonora {

namespace {

// Drops trailing zeros of a fraction, and the point when nothing follows it.
std::string TrimFraction(std::string Digits) {
  if (Digits.find('.') == std::string::npos) return Digits;
  while (!Digits.empty() && Digits.back() == '0') Digits.pop_back();
  if (!Digits.empty() && Digits.back() == '.') Digits.pop_back();
  return Digits;
}

}  // namespace

std::string FormatGeneral(double Value, int Width, int Precision) {
  if (Precision <= 0) Precision = 15;
  if (Precision > 18) Precision = 18;
  std::string text;
  if (std::isnan(Value)) {
    text = "NAN";
  } else if (std::isinf(Value)) {
    text = Value > 0 ? "INF" : "-INF";
  } else if (Value == 0) {
    text = '0';
  } else {
    // Round to Precision significant digits first: the rounded value decides the form.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", Precision - 1, Value);
    const char* e = std::strchr(buf, 'e');
    const int exponent = std::atoi(e + 1);
    const std::string mantissa(buf, static_cast<size_t>(e - buf));
    if (exponent >= Precision || std::fabs(Value) < 0.00001) {
      char exp[16];
      std::snprintf(exp, sizeof exp, "E%s%03d", exponent < 0 ? "-" : "", std::abs(exponent));
      text = TrimFraction(mantissa) + exp;
    } else {
      const int decimals = Precision - 1 - exponent;
      std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals, Value);
      text = TrimFraction(buf);
    }
  }
  if (static_cast<int>(text.size()) < Width) text.insert(0, Width - text.size(), ' ');
  return text;
}

}  // namespace fonora
