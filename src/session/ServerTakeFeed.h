// SPDX-License-Identifier: MIT
// ServerTakeFeed: copies a take's bytes, as its recording writes them into its local file (the
// take's file, or the journal of a take held in memory), into the take on the database's server
// (db/ServerTake.h), about once a second, each round one committed transaction.
//
// Contract: the feed owns a thread of its own that only reads the local file; it never stops
// or slows the recording. A failure of the server stops the feed and is kept (Problem); the
// local take is untouched by it. Complete, called once the local file is finished, stops the
// thread and sends what is left and the finished header, read from the finished file itself:
// afterwards the server's take is the whole finished file, or Complete answers false with the
// reason kept. Main thread for every call but the thread's own work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "db/ServerTake.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class ServerTakeFeed {
 public:
  ServerTakeFeed(std::unique_ptr<TServerTake> Take, std::string LocalFile);
  ~ServerTakeFeed();
  ServerTakeFeed(const ServerTakeFeed&) = delete;
  ServerTakeFeed& operator=(const ServerTakeFeed&) = delete;

  TServerTake& Take() { return *fTake; }
  // Sends what the finished file Finished holds beyond what was sent, then its header again,
  // and cuts the server's take to its size; answers whether the server holds the whole file.
  bool Complete(TStream& Finished);
  bool Completed() const { return fCompleted; }
  // Ends the rounds (the thread is joined); what was committed stays.
  void Stop();
  // Why the server's take is not whole ("" while it is).
  std::string Problem() const;
  // Bytes committed on the server so far.
  int64_t Sent() const { return fSent.load(); }
  // The pause between two rounds.
  static constexpr int kRoundMS = 1000;

 private:
  void Run();
  // Sends the local file's bytes from From to its current end; answers the new end.
  int64_t SendFrom(int Fd, int64_t From);

  std::unique_ptr<TServerTake> fTake;
  std::string fLocalFile;
  std::atomic<int64_t> fSent{0};
  mutable std::mutex fLock;
  std::condition_variable fWake;
  bool fStop = false;
  std::string fProblem;
  bool fCompleted = false;
  std::thread fThread;
};

}  // namespace fonora
