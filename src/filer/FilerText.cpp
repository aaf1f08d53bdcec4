// SPDX-License-Identifier: MIT
// The form filer's text helpers and its error: hexadecimal text, names and values quoted for
// messages, EFormError.
#include "filer/FilerText.h"

#include <algorithm>

#include "filer/Filer.h"

namespace fonora {

// ---- EFormError ----

namespace filer {

std::string Printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 200; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return s.size() > 200 ? out + "..." : out;
}

std::string ErrorText(const std::string& Source, const std::string& RawComponent,
                      const std::string& RawProperty, const std::string& Detail) {
  const std::string Component = Printable(RawComponent), Property = Printable(RawProperty);
  std::string s = Source.empty() ? std::string("form") : Source;
  s += ": ";
  // Entries without a usable name are known by their place in the list.
  if (Component.rfind("components[", 0) == 0)
    s += Component;
  else if (!Component.empty())
    s += "component \"" + Component + "\"";
  if (!Property.empty())
    s += std::string(Component.empty() ? "" : ", ") + "property \"" + Property + "\"";
  if (!Component.empty() || !Property.empty()) s += ": ";
  return s + Detail;
}

}  // namespace filer

EFormError::EFormError(const std::string& Source, std::string Component, std::string Property,
                       std::string Detail)
    : Exception(filer::ErrorText(Source, Component, Property, Detail)),
      fComponent(std::move(Component)),
      fProperty(std::move(Property)),
      fDetail(std::move(Detail)) {}

// ---- hexadecimal ----

std::string BytesToHex(const std::vector<uint8_t>& Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::vector<uint8_t> HexToBytes(std::string_view Text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (Text.size() % 2 != 0)
    throw Exception(Format("hexadecimal text of odd length (%u digits)", unsigned(Text.size())));
  std::vector<uint8_t> bytes(Text.size() / 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    int d = digit(Text[i]);
    if (d < 0) throw Exception(Format("not a hexadecimal digit at position %u", unsigned(i)));
    bytes[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? d << 4 : bytes[i / 2] | d);
  }
  return bytes;
}

namespace filer {

bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

std::string JsonKind(const Json& v) {
  if (v.is_number_integer()) return "an integer";
  if (v.is_number_float()) return "a number with a fraction";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a Boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "a value";
}

// A short, safe rendering of a string from the file for messages.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < 60; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (s.size() > 60) out += "...";
  return out + "\"";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

std::string ExceptionText(const std::exception& e) {
  std::string m = e.what();
  return m.empty() ? std::string("refused without a reason") : m;
}

}  // namespace filer

}  // namespace fonora
