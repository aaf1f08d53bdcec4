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
// A summary line on stderr (stdout stays for results), unless quiet.
void Note(const std::string& Line);

// Writes "fonora COMMAND: MESSAGE" to stderr and sets exit status 1 unless a higher one is set.
// A message of several lines shows each line (the later ones indented by two spaces); control
// characters are shown as \xNN and an overlong line is cut.
void Fail(const std::string& Command, const std::string& Message);
// Input quoted in a message: at most Max characters, control characters as \xNN.
std::string Quoted(const std::string& Text, size_t Max = 80);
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
