// What the file commands share: Ctrl-C, output files that appear only when complete, the
// progress line, and one-line error reports.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "formats/UVxWaveFormat.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

// Ctrl-C (and SIGTERM) no longer end the process; they set a flag that Interrupted answers.
void CatchInterrupt();
bool Interrupted();

// A file written under a temporary name beside its target and renamed to the target only by
// Commit, so that a failed or interrupted command leaves no half-written file behind. The
// destructor deletes the temporary file unless it was committed.
class TOutputFile {
 public:
  // Raises an Exception naming the target when the temporary file cannot be made.
  explicit TOutputFile(std::string Target);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::string& Target() const { return fTarget; }
  const std::string& TempName() const { return fTemp; }
  // Renames the temporary file to the target; raises naming the target on failure.
  void Commit();

 private:
  std::string fTarget, fTemp;
  bool fCommitted = false;
};

// A progress line on stdout, drawn only when stdout is a terminal and redrawn at most ten
// times a second.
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

// What the WAVE file in a stream holds: its stored format and its length in seconds.
struct TStoredWave {
  std::unique_ptr<TVxWaveFormat> format;
  double seconds = 0;
};
// Reads the header of the WAVE file in Source (which must stand at its start and is left
// anywhere); raises "NAME: not a readable WAVE file" when there is none.
TStoredWave InspectWave(TVxTStream* Source, const std::string& Name);
// The playback side of a conversion: a read chain from the WAVE file in Source to whatever PCM
// the codec manager suggests, built with Factory's other settings as the caller left them.
// Raises "NAME: cannot decode FORMAT to PCM" when no chain can be built.
std::unique_ptr<TVxStream> CreatePcmReadChain(TVxWaveStreamFactory& Factory, TVxTStream* Source,
                                              const std::string& Name, const TStoredWave& Stored);
// The stream at the file end of a chain: the WAVE reader or writer.
TVxStream* FileEnd(TVxStream* Chain);

// The message of a failure, never empty.
std::string MessageOf(const std::exception& E);
// Writes "fonora COMMAND: MESSAGE" to stderr as one line and sets a failing exit status.
void Fail(const std::string& Command, const std::string& Message);

// "12.3 s", "2 min 05.0 s".
std::string SecondsText(double Seconds);
// "1,234,567 bytes".
std::string BytesText(long long Bytes);

}  // namespace fonora::cli
