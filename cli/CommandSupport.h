// What every fonora command shares, so that each behaves like the others: the signals that stop
// a command, the one message style ("fonora COMMAND: ..." on stderr, one line), exit statuses
// (0 done, 1 failed, 2 usage, 128 + signal when stopped), quiet mode, input files that must be
// seekable regular files of at most 2 GiB, output files that appear only when complete and never
// replace an input or an existing file without -y, the progress line, and the texts --help shows.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/UVxWaveFormat.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

// --- running a command -------------------------------------------------------------------------

// A wrong command line found by a command itself (a format text it cannot parse, a device
// number out of range): reported like a parse error, exit status 2.
class UsageError : public Exception {
 public:
  using Exception::Exception;
};

// Runs Body as the command NAME: SIGINT, SIGTERM and SIGHUP set the flag Interrupted answers
// instead of ending the process; a UsageError gives exit status 2, any other exception 1, and
// a failure after a stop signal 128 + the signal's number (a command that ends normally at the
// signal, as rec and play do, succeeds). Each failure is one line on stderr.
void RunCommand(const std::string& Name, const std::function<void()>& Body);
bool Interrupted();

// Quiet mode (-q, --quiet): no progress lines and no summaries.
bool Quiet();
void SetQuiet(bool Value);
// A summary line on stderr (stdout stays for results), unless quiet.
void Note(const std::string& Line);

// The message of a failure, never empty.
std::string MessageOf(const std::exception& E);
// Writes "fonora COMMAND: MESSAGE" to stderr as one line (control characters shown as \xNN, an
// overlong message cut) and sets exit status 1 unless a higher one is set.
void Fail(const std::string& Command, const std::string& Message);
// Input quoted in a message: at most Max characters, control characters as \xNN.
std::string Quoted(const std::string& Text, size_t Max = 80);
// "writing NAME failed: REASON", with the system's reason from Errno when there is one.
std::string WriteFailure(const std::string& Name, int Errno);
// Whether Errno is one a failed write leaves (no space, quota, I/O error, file too large, a
// closed pipe, a read-only file system).
bool IsWriteError(int Errno);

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

// --- files -------------------------------------------------------------------------------------

// Opens an input file for reading. Refuses, naming the file: a directory; anything but a
// regular file (a device or a pipe: a seekable file is needed); a file over 2 GiB.
std::unique_ptr<TFileStream> OpenInputFile(const std::string& Name);

// An output file. A new or existing regular target is written under a temporary name beside
// it and takes the target's name only at Commit, so that a failed or interrupted command leaves
// nothing half-written; an existing target keeps its permissions (and owner, where allowed).
// A symbolic link is written through to the file it names. An existing device is written
// directly; an existing pipe receives the finished file at Commit. Refused, naming the target,
// before anything is written: the target is one of Inputs (by identity, whatever the path or link),
// an existing regular file without Overwrite, a directory.
class TOutputFile {
 public:
  TOutputFile(std::string Target, bool Overwrite, const std::vector<std::string>& Inputs = {});
  // Deletes the temporary file unless it was committed.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::string& Target() const { return fTarget; }
  // The file to open with fmCreate: the temporary file, or the device itself.
  const std::string& TempName() const { return fTemp; }
  // True when writing goes directly into an existing device or pipe (nothing to read back).
  bool Direct() const { return fDirect; }
  // Gives the temporary file the target's name; raises naming the target on failure.
  void Commit();

 private:
  std::string fTarget, fFile, fTemp;  // as given, with links followed, written meanwhile
  bool fDirect = false;
  bool fPipe = false;  // the target is a pipe, fed from the finished file at Commit
  bool fCommitted = false;
};

// A progress line on stderr, drawn only when stderr is a terminal and not quiet, and redrawn at
// most ten times a second.
class TProgress {
 public:
  explicit TProgress(std::string Label);
  ~TProgress();
  // Fraction in 0..1, or negative when the total is not known (elapsed time is shown then);
  // AudioSeconds of sound handled so far gives the speed in multiples of real time.
  void Update(double Fraction, double AudioSeconds, bool Force = false);
  // Clears the line.
  void Finish();
  double ElapsedSeconds() const;

 private:
  std::string fLabel;
  bool fEnabled;
  bool fShown = false;
  std::chrono::steady_clock::time_point fStart, fLastDraw;
};

// --- stored files ------------------------------------------------------------------------------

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
// Name; raises "NAME: the finished file does not read back" when it is not readable.
TStoredWave ReadBackWave(const std::string& FileName, const std::string& Name);

// "12.3 s", "2 min 05.0 s".
std::string SecondsText(double Seconds);
// "1,234,567 bytes".
std::string BytesText(long long Bytes);

// The --start SECONDS option of the playing commands (decimals allowed, not negative).
void AddStartOption(CLI::App& Sub, double& Seconds);
// The start in milliseconds for a recording of LengthMS milliseconds; a start at or past its
// end raises "--start 12.0 s: the recording is 10.0 s long".
int64_t StartMilliseconds(double Seconds, int64_t LengthMS);

}  // namespace fonora::cli
