// SPDX-License-Identifier: MIT
// Text helpers the form reader and writer share: how values from a file are named and quoted
// in messages, and the bytes of one raw-byte property as its reader sees them. Internal to the
// filer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace fonora::filer {

using Json = nlohmann::ordered_json;

// How deeply sub-objects may nest in a form file.
constexpr int kMaxNesting = 16;

// Names from a file for messages: no control characters, at most 200 characters.
std::string Printable(const std::string& S);
// "SOURCE: component "C", property "P": DETAIL".
std::string ErrorText(const std::string& Source, const std::string& RawComponent,
                      const std::string& RawProperty, const std::string& Detail);
// A component name: a letter or underscore, then letters, digits and underscores.
bool IsIdentifier(const std::string& S);
// "an integer", "a string", ... for "expects X, not Y".
std::string JsonKind(const Json& V);
// A short, safe rendering of a string from the file, in double quotes.
std::string Quote(const std::string& S);
std::string JoinNames(const std::vector<std::string>& Names);
// The message of an exception a property's reader or writer raised, never empty.
std::string ExceptionText(const std::exception& E);

// The bytes of one raw-byte property as its reader sees them. Notes when the reader asked
// for more than is there, so that data cut short is reported even by readers that take a
// short read quietly.
class TPropertyDataStream : public TMemoryStream {
 public:
  explicit TPropertyDataStream(const std::vector<uint8_t>& Bytes) {
    if (!Bytes.empty()) Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Seek(0, soFromBeginning);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t n = TMemoryStream::Read(Buffer, Count);
    if (Count > 0 && n < Count) fShortRead = true;
    return n;
  }
  bool ShortRead() const { return fShortRead; }

 private:
  bool fShortRead = false;
};

}  // namespace fonora::filer
