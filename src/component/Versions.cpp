// SPDX-License-Identifier: MIT
// The version report (see Versions.h).
#include "component/Versions.h"

#include "acm/AvCoder.h"
#include "audio/AudioVersion.h"
#include "db/EngineVersions.h"
#include "platform/Version.h"

namespace fonora {

// Collects the version texts of the runtime libraries and lays them out, after the program's own
// line, as an indented report.
std::vector<std::pair<std::string, std::string>> RuntimeLibraryVersions() {
  return {{"FFmpeg", acm::FfmpegVersion()},
          {"SQLite", SqliteVersion()},
          {"libpq", LibpqVersion()},
          {"PortAudio", audio::PortAudioVersion()}};
}

std::string VersionReport(const std::string& Program, const std::vector<std::string>& ExtraLines) {
  std::string text = Program + " " + Version() + "\n";
  // The key goes unprinted because the text already names its library, as in "SQLite 3.40.1".
  for (const auto& [name, version] : RuntimeLibraryVersions()) text += "  " + version + "\n";
  for (const auto& line : ExtraLines) text += "  " + line + "\n";
  return text;
}

}  // namespace fonora
