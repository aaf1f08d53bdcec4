// SPDX-License-Identifier: MIT
// The journal of a recording held in memory: a private file that receives a copy of every byte
// the recording writes, at the same position, so that the take survives the process. The
// recording itself stays in memory and does not depend on the journal: when the journal cannot
// be written (disk full), mirroring stops, the failure is kept for the owner to report (and
// handed once to the handler given at creation, on the writing thread), and the recording goes
// on.
//
// JournaledMemoryStream is the memory stream a recording writes into when it has a journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/ExclusiveFile.h"

namespace fonora {

class TakeJournal {
 public:
  // Creates a new journal file in Folder, exclusively and owner-only, under a name of its own
  // ("journal-PID-N.wav", the first N free). Raises an Exception naming the folder when none can be
  // made. Failed, when set, is called once with the reason of the first failed write and the
  // position it failed at (the journal holds the take whole up to there), on the thread that
  // wrote.
  using FailedHandler = std::function<void(const std::string& Reason, int64_t Position)>;
  static std::unique_ptr<TakeJournal> Create(const std::string& Folder, FailedHandler Failed = {});
  ~TakeJournal();
  TakeJournal(const TakeJournal&) = delete;
  TakeJournal& operator=(const TakeJournal&) = delete;

  const std::string& Path() const { return fPath; }
  int Fd() const { return fFd; }
  // Writes Count bytes at Position; after the first failure it writes nothing more.
  void WriteAt(int64_t Position, const void* Buffer, int32_t Count);
  // The first failure's reason, "" while the journal is whole.
  std::string Failure() const;

 private:
  TakeJournal(std::unique_ptr<TExclusiveFile> File, FailedHandler Failed);
  std::unique_ptr<TExclusiveFile> fFile;
  std::string fPath;
  int fFd;
  std::atomic<bool> fStopped{false};
  mutable std::mutex fFailureLock;
  std::string fFailure;
  FailedHandler fFailed;
};

// A memory stream whose writes are copied into a journal (not owned; it must outlive the
// stream). Without a journal it is a plain memory stream.
class JournaledMemoryStream : public TMemoryStream {
 public:
  explicit JournaledMemoryStream(TakeJournal* Journal = nullptr) : fJournal(Journal) {}
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Starts mirroring into Journal: what the stream holds already is copied first. Call it
  // before another thread writes.
  void Attach(TakeJournal* Journal);

 private:
  TakeJournal* fJournal;
};

}  // namespace fonora
