// SPDX-License-Identifier: MIT
// Each fonora command lives in its own file and registers itself here:
//   static CommandRegistrar reg("info", "Show what WAVE files hold", &SetupInfo);
// A setup function adds its options to the given subcommand and sets its callback.
// A callback signals failure by returning a non-zero exit status through SetExitStatus.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace fonora::cli {

using CommandSetup = std::function<void(CLI::App& Sub)>;

struct CommandRegistrar {
  CommandRegistrar(std::string Name, std::string Description, CommandSetup Setup);
};

// The exit status the process ends with (0 unless a command set another).
void SetExitStatus(int Status);
int ExitStatus();
// `fonora db recover` (recover.cpp), added below `fonora db` by its setup.
void SetupDbRecover(CLI::App& Db);
void NoteRecoverableTakes(const std::string& Database);  // one line when earlier takes wait

}  // namespace fonora::cli
