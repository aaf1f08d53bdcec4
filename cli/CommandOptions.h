// SPDX-License-Identifier: MIT
// The options several fonora commands share, parsed and checked the same way everywhere: record
// keys, format texts (a text that names no format is a usage error naming the option), -y, the
// input device by number or name, the --start of the playing commands, and the help texts that
// describe them.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/UVxWaveFormat.h"

namespace fonora::cli {

// Checks a record key given on the command line: a whole number that fits 64 bits, never
// clamped into range.
const CLI::Validator& RecordKeyCheck();

// --- help texts --------------------------------------------------------------------------------

// The format an option's text names (ParseFormatText); a text that names none is a UsageError
// naming the option.
std::unique_ptr<TVxWaveFormat> ParseFormatOption(const std::string& Option,
                                                 const std::string& Text);
// The format texts --to takes.
std::string FormatTextsHelp();
// Adds -y/--overwrite to a command that writes files.
void AddOverwriteFlag(CLI::App& Sub, bool& Overwrite);
// Adds a footer naming the environment variables the sound devices read.
void AddDeviceEnvironmentHelp(CLI::App& Sub);

// The --device option of the recording commands names an input device by number or by name.
// Whether Text is a device number (digits, perhaps after a minus); *Number then holds it.
bool ParseDeviceNumber(const std::string& Text, int32_t* Number);
// The number of the input device Text names by name (a unique part of it will do); a
// UsageError naming --device and the devices otherwise.
int32_t InputDeviceByName(const std::string& Text);

// The latest start a playing command takes (about 31 years of sound).
inline constexpr double kMaxStartSeconds = 1e9;
// The --start SECONDS option of the playing commands (decimals allowed, not negative, finite, at
// most kMaxStartSeconds; anything else is a usage error).
void AddStartOption(CLI::App& Sub, double& Seconds);
// The start in milliseconds for a recording of LengthMS milliseconds; a start at or past its
// end raises "--start 12.0 s: the recording is 10.0 s long".
int64_t StartMilliseconds(double Seconds, int64_t LengthMS);

}  // namespace fonora::cli
