// SPDX-License-Identifier: MIT
// fonora devices: the wave-input and wave-output devices with their numbers and the names people
// know them by (and the host's short name, where it has one).
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "audio/SoundDevices.h"
#include "audio/WaveDevices.h"

namespace fonora::cli {
namespace {

void Run(bool Json) {
  const char* backend = std::getenv("FONORA_AUDIO");
  std::string backendName = backend && *backend ? backend : "portaudio";
  auto inputs = InputDevices();
  // A sound system that cannot be reached lists no device and says why.
  std::string detail = WaveLastErrorDetail();
  if (!detail.empty()) {
    std::cerr << "fonora devices: " << detail << "\n";
    SetExitStatus(1);
    return;
  }
  auto outputs = OutputDevices();
  if (Json) {
    auto toJson = [](const std::vector<SoundDevice>& List) {
      nlohmann::json a = nlohmann::json::array();
      for (auto& d : List) {
        nlohmann::json o = {
            {"number", d.id}, {"name", d.name}, {"channels", d.channels}, {"default", d.isDefault}};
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
  auto print = [](const char* Title, const std::vector<SoundDevice>& List) {
    std::cout << Title << ":\n";
    if (List.empty()) std::cout << "  (none)\n";
    for (auto& d : List)
      std::cout << (d.isDefault ? "* " : "  ") << d.id << "  " << d.name << " (" << d.channels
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
