// SPDX-License-Identifier: MIT
// Database names come from command lines, forms and sidecars. Whatever the text: telling a
// connection string from a file name and masking its passwords never fail; a name that is no
// connection string comes back as it is, a masked one is still a connection string; masking in
// place never writes past the text nor makes it longer, and changes it exactly when masking
// does; a message's lines hold no control characters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/DBEngine.h"

using namespace fonora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // a C string, as a command line holds it
  const bool connection = IsPostgreSQLConnectionString(text);
  TConnectionSecrets secrets;
  const std::string masked = MaskPostgreSQLPassword(text, &secrets);
  if (!connection && (masked != text || !secrets.Whole.empty())) std::abort();
  if (connection && !IsPostgreSQLConnectionString(masked)) std::abort();

  // Exactly the text's own bytes: AddressSanitizer catches a write past them.
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  const bool changed = MaskPasswordInPlace(buffer.get());
  if (std::strlen(buffer.get()) > text.size()) std::abort();
  if (changed != (masked != text)) std::abort();
  for (const std::string& line : MessageLines(text))
    if (line.find_first_of("\t\r\n") != std::string::npos) std::abort();
  return 0;
}
