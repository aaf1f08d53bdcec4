// SPDX-License-Identifier: MIT
// How fonora commands speak: the one message style ("fonora COMMAND: ..." on stderr, one line),
// quiet mode, summary lines, input quoted into messages, the reasons of failed writes, and the
// texts for seconds and byte counts that summaries show.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace fonora::cli {

// Quiet mode (-q, --quiet): no progress lines and no summaries.
bool Quiet();
void SetQuiet(bool Value);
// A summary line on stderr (stdout stays for results), unless quiet; control characters of the
// names in it are shown as \xNN.
void Note(const std::string& Line);

// Writes "fonora COMMAND: MESSAGE" to stderr and sets exit status 1 unless a higher one is set.
// A message of several lines shows each line (the later ones indented by two spaces); control
// characters are shown as \xNN and an overlong line is cut.
void Fail(const std::string& Command, const std::string& Message);
// Input quoted in a message: at most Max characters, control characters as \xNN.
std::string Quoted(const std::string& Text, size_t Max = 80);
// Name (a table or field name given on the command line) is shown as Printable shows it
// wherever it appears in a failure's message, also inside the words of a lower layer.
void EchoesName(const std::string& Name);
// Text from outside (a name, a stored value) as echoed on a terminal: control characters and
// newlines as \xNN, nothing cut.
std::string Printable(const std::string& Text);
// Out with Printable(Text) appended (without a copy of text that shows as it is).
void AppendPrintable(std::string& Out, const std::string& Text);
// "writing NAME failed: REASON", with the system's reason from Errno when there is one.
std::string WriteFailure(const std::string& Name, int Errno);
// Whether Errno is one a failed write leaves (no space, quota, I/O error, file too large, a
// closed pipe, a read-only file system).
bool IsWriteError(int Errno);

// "12.3 s", "2 min 05.0 s".
std::string SecondsText(double Seconds);
// "1,234,567 bytes".
std::string BytesText(long long Bytes);

}  // namespace fonora::cli
