// SPDX-License-Identifier: MIT
// What a stored WAVE file holds as the file commands report it (its format and playing time),
// and the refusals, naming the file, of a file that no chain to PCM can be built from.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "formats/UVxWaveFormat.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

// What the WAVE file of a read chain holds: its stored format and its playing time, from the
// bytes really present.
struct TStoredWave {
  std::unique_ptr<TVxWaveFormat> format;
  double seconds = 0;
};
// The target format of a chain that decodes whatever is stored to the PCM the codec manager
// suggests.
std::unique_ptr<TVxWaveFormat> AnyPcm();
// Raises, naming the file, why a chain to PCM could not be built from it: "NAME: not a readable
// WAVE file", "NAME: invalid format: ..." or "NAME: cannot decode FORMAT to PCM". Nothing when
// Built.
void CheckPcmReadChain(const RVxWaveFileInfo& Stored, bool Built, const std::string& Name);
// What Stored describes, as a summary shows it.
TStoredWave StoredWaveOf(const RVxWaveFileInfo& Stored);
// Runs Build; a failure with a reason of its own (a file too large) names the file like the
// refusals above.
template <class F>
auto NamingFile(const std::string& Name, F Build) {
  try {
    return Build();
  } catch (const Exception& e) {
    if (e.Message().empty()) throw;
    throw Exception(Name + ": " + e.Message());
  }
}

// What a finished WAVE file holds, read back from the file FileName before it takes the name
// Name (a long file past 2 GiB from its header); raises "NAME: the finished file does not read
// back" when it is not readable.
TStoredWave ReadBackWave(const std::string& FileName, const std::string& Name);
// A regular file too large for a file stream (over 2 GiB): what its header says it holds
// (Format nullptr when it holds no readable header). Nothing for any other file.
std::optional<RVxWaveFileInfo> DescribeLongFile(const std::string& FileName);

}  // namespace fonora::cli
