// SPDX-License-Identifier: MIT
// Runs a command's body under the stop signals and turns what it raises into one message line
// and an exit status; the watched stream checks the stop flag around each read and write.
#include "CommandRun.h"

#include <csignal>

#include "Commands.h"
#include "Messages.h"
#include "platform/rtl/FailureText.h"

namespace fonora::cli {

namespace {
volatile std::sig_atomic_t gSignal = 0;
extern "C" void OnSignal(int Signal) { gSignal = Signal; }

void CatchSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A closed terminal (SIGHUP) stops a command as Ctrl-C and kill do: through the command's
  // own clean-up, which removes its temporary files.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

}  // namespace

bool Interrupted() { return gSignal != 0; }

void RunCommand(const std::string& Name, const std::function<void()>& Body) {
  CatchSignals();
  try {
    Body();
  } catch (const UsageError& e) {
    Fail(Name, MessageOf(e) + " (see --help)");
    SetExitStatus(2);
  } catch (const std::exception& e) {
    Fail(Name, MessageOf(e));
  }
  // A command a signal cut short fails with 128 + its number; one that takes the signal as its
  // way to stop (rec and play end at Ctrl-C and keep what they did) succeeds.
  if (gSignal != 0 && ExitStatus() != 0) SetExitStatus(128 + gSignal);
}

TWatchedStream::TWatchedStream(TStream* Inner, bool StopAtSignal, std::string Stopped)
    : fInner(Inner), fStopAtSignal(StopAtSignal), fStopped(std::move(Stopped)) {}

void TWatchedStream::CheckStop() const {
  if (fStopAtSignal && Interrupted()) throw Exception(fStopped);
}

int32_t TWatchedStream::Read(void* Buffer, int32_t Count) {
  CheckStop();
  const int32_t n = fInner->Read(Buffer, Count);
  SetLastError(fInner->LastError());
  return n;
}

int32_t TWatchedStream::Write(const void* Buffer, int32_t Count) {
  CheckStop();
  const int32_t n = fInner->Write(Buffer, Count);
  SetLastError(fInner->LastError());
  if (n != Count && fWriteError == 0) fWriteError = LastError();
  return n;
}

int32_t TWatchedStream::Seek(int32_t Offset, uint16_t Origin) {
  const int32_t at = fInner->Seek(Offset, Origin);
  SetLastError(fInner->LastError());
  return at;
}

}  // namespace fonora::cli
