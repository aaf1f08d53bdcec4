// SPDX-License-Identifier: MIT
// Running a fonora command: the signals that stop a command (SIGINT, SIGTERM, SIGHUP set a flag
// instead of ending the process), the exit statuses (0 done, 1 failed, 2 usage, 128 + signal
// when stopped), and a stream that ends a long copy at the next piece once a signal came.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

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

// A stream that passes reads and writes through to Inner. With StopAtSignal, a read or write
// after a stop signal raises Stopped instead, so that a long copy ends at the next piece. A
// write the system refused leaves its reason in WriteError (0: none).
class TWatchedStream : public TStream {
 public:
  TWatchedStream(TStream* Inner, bool StopAtSignal, std::string Stopped = "interrupted");
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  int32_t Size() override { return fInner->Size(); }
  void SetSize(int32_t NewSize) override { fInner->SetSize(NewSize); }
  int WriteError() const { return fWriteError; }

 private:
  void CheckStop() const;
  TStream* fInner;
  bool fStopAtSignal;
  std::string fStopped;
  int fWriteError = 0;
};

}  // namespace fonora::cli
