// SPDX-License-Identifier: MIT
// The form filer's text helpers and its error: hexadecimal text, names and values quoted for
// messages, EFormError.
#include "filer/FilerText.h"

#include <algorithm>

#include "filer/Filer.h"

namespace fonora {

// ---- EFormError ----

namespace filer {

std::string Printable(const std::string& S) {
  std::string out;
  for (size_t i = 0; i < S.size() && i < 200; ++i) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, count as less than 0x20 and turn into a question mark.
    unsigned char c = static_cast<unsigned char>(S[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  // The limit counts bytes and the dots come on top: a name of 250 bytes gives 203, one of exactly
  // 200 is kept whole.
  return S.size() > 200 ? out + "..." : out;
}

// Puts together only the parts that are given. Source "a.json", component "Edit1" and property
// "Color" give: a.json: component "Edit1", property "Color": DETAIL. With both names empty it is
// just a.json: DETAIL.
std::string ErrorText(const std::string& Source, const std::string& RawComponent,
                      const std::string& RawProperty, const std::string& Detail) {
  const std::string component = Printable(RawComponent), property = Printable(RawProperty);
  std::string s = Source.empty() ? std::string("form") : Source;
  s += ": ";
  // Entries without a usable name are known by their place in the list.
  if (component.rfind("components[", 0) == 0)
    s += component;
  else if (!component.empty())
    s += "component \"" + component + "\"";
  if (!property.empty())
    s += std::string(component.empty() ? "" : ", ") + "property \"" + property + "\"";
  if (!component.empty() || !property.empty()) s += ": ";
  return s + Detail;
}

}  // namespace filer

// The message is built before the strings are moved away, because a base class is initialised
// ahead of the members. The fields keep the names in full, while the message has them shortened
// and with control characters replaced.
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
    // High half first: 0x3A gives '3' and then 'A', the order HexToBytes expects.
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::vector<uint8_t> HexToBytes(std::string_view Text) {
  auto digit = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  // Checked first, so that each digit below has its partner and i / 2 stays inside the byte array.
  // Empty text passes and gives no bytes.
  if (Text.size() % 2 != 0)
    throw Exception(Format("hexadecimal text of odd length (%u digits)", unsigned(Text.size())));
  std::vector<uint8_t> bytes(Text.size() / 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    int d = digit(Text[i]);
    if (d < 0) throw Exception(Format("not a hexadecimal digit at position %u", unsigned(i)));
    // An even position stores the high half, the odd one after it adds the low half: "3A" first
    // makes 0x30, then 0x30 | 10 = 0x3A.
    bytes[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? d << 4 : bytes[i / 2] | d);
  }
  return bytes;
}

namespace filer {

// Compares with plain ASCII ranges, so the answer doesn't depend on the locale. The reader and the
// writer both use this test, which keeps a written name readable.
bool IsIdentifier(const std::string& S) {
  if (S.empty() || S.size() > 255) return false;
  auto alpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  if (!alpha(S[0])) return false;
  return std::all_of(S.begin(), S.end(),
                     [&](char C) { return alpha(C) || (C >= '0' && C <= '9'); });
}

std::string JsonKind(const Json& V) {
  // True for signed and unsigned integers alike, so both are called "an integer".
  if (V.is_number_integer()) return "an integer";
  if (V.is_number_float()) return "a number with a fraction";
  if (V.is_string()) return "a string";
  if (V.is_boolean()) return "a Boolean";
  if (V.is_null()) return "null";
  if (V.is_array()) return "an array";
  if (V.is_object()) return "an object";
  return "a value";
}

// A short, safe rendering of a string from the file for messages.
std::string Quote(const std::string& S) {
  std::string out = "\"";
  for (size_t i = 0; i < S.size() && i < 60; ++i) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (S.size() > 60) out += "...";
  return out + "\"";
}

std::string JoinNames(const std::vector<std::string>& Names) {
  std::string s;
  for (size_t i = 0; i < Names.size(); ++i) s += (i ? ", " : "") + Names[i];
  return s;
}

std::string ExceptionText(const std::exception& E) {
  std::string m = E.what();
  return m.empty() ? std::string("refused without a reason") : m;
}

}  // namespace filer

}  // namespace fonora
