// SPDX-License-Identifier: MIT
// fonora devices: the wave-input and wave-output devices with their numbers and the names people
// know them by (and the host's short name, where it has one).
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "audio/WaveDevices.h"

namespace fonora::cli {
namespace {

struct Listed {
  UINT number;
  std::string name;
  std::string hostName;
  int channels;
  bool isDefault;
};

template <class Caps, class CapsGetter>
std::vector<Listed> List(UINT Count, CapsGetter GetCaps) {
  std::vector<Listed> out;
  for (UINT i = 0; i < Count; i++) {
    Caps caps;
    if (GetCaps(i, &caps) != MMSYSERR_NOERROR) continue;
    std::string hostName;
    if constexpr (requires { caps.szHostName; }) hostName = caps.szHostName;
    out.push_back({i, caps.szPname, hostName, caps.wChannels, caps.fDefault});
  }
  return out;
}

void Run(bool Json) {
  const char* backend = std::getenv("FONORA_AUDIO");
  std::string backendName = backend && *backend ? backend : "portaudio";
  UINT inCount = waveInGetNumDevs();
  std::string detail = WaveLastErrorDetail();
  if (!detail.empty()) {
    std::cerr << "fonora devices: " << detail << "\n";
    SetExitStatus(1);
    return;
  }
  auto inputs = List<WAVEINCAPS>(inCount, waveInGetDevCaps);
  auto outputs = List<WAVEOUTCAPS>(waveOutGetNumDevs(), waveOutGetDevCaps);
  if (Json) {
    auto toJson = [](const std::vector<Listed>& List) {
      nlohmann::json a = nlohmann::json::array();
      for (auto& d : List) {
        nlohmann::json o = {{"number", d.number},
                            {"name", d.name},
                            {"channels", d.channels},
                            {"default", d.isDefault}};
        if (!d.hostName.empty()) o["host_name"] = d.hostName;
        a.push_back(o);
      }
      return a;
    };
    nlohmann::json j = {
        {"backend", backendName}, {"input", toJson(inputs)}, {"output", toJson(outputs)}};
    std::cout << j.dump(2) << "\n";
    return;
  }
  auto print = [](const char* Title, const std::vector<Listed>& List) {
    std::cout << Title << ":\n";
    if (List.empty()) std::cout << "  (none)\n";
    for (auto& d : List)
      std::cout << (d.isDefault ? "* " : "  ") << d.number << "  " << d.name << " (" << d.channels
                << (d.channels == 1 ? " channel" : " channels") << ")\n";
  };
  std::cout << "Backend: " << backendName << "\n";
  print("Input devices", inputs);
  print("Output devices", outputs);
  std::cout << "(* default device: number 0, also opened as device -1; rec and db record take a "
               "device's number, its name, or a part of the name that only it has)\n";
}

void Setup(CLI::App& Sub) {
  auto json = std::make_shared<bool>(false);
  Sub.add_flag("--json", *json, "Print the lists as JSON");
  AddDeviceEnvironmentHelp(Sub);
  Sub.callback([json] { RunCommand("devices", [&] { Run(*json); }); });
}

CommandRegistrar reg("devices", "List the sound input and output devices", &Setup);

}  // namespace
}  // namespace fonora::cli
