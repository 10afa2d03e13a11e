// TMBHeartbeatThread: keeps a connected TMBConnection's standing fresh. In session mode it sends
// the heartbeat task when due and gives the connection up after failures; in restful mode it
// signs in again at the same interval, and five seconds after a failure, indefinitely.
// Events and the give-up run on the UI thread through the hand-over hook; once termination is
// asked for, none runs any more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "net/http_client.h"
#include "platform/datetime.h"

namespace arkivo {

class TMBConnection;

class TMBHeartbeatThread {
 public:
  explicit TMBHeartbeatThread(TMBConnection* connection);
  TMBHeartbeatThread(const TMBHeartbeatThread&) = delete;
  TMBHeartbeatThread& operator=(const TMBHeartbeatThread&) = delete;
  // Asks for termination and waits for the thread (see Join).
  ~TMBHeartbeatThread();

  // Set before Start; afterwards only the thread touches them.
  int32_t Interval = 60;  // seconds
  int32_t NextDue = 60;   // seconds after LastBeat
  TDateTime LastBeat;
  int32_t FailCount = 0;
  int32_t Status = 0;  // 1 request not built, 2 not ready, 3 refused, 4 exchange failed

  void Start();
  // Asks the thread to end after the beat under way; no event is raised after this call.
  void Terminate();
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Waits for the thread to end; on the UI thread pending events (hand-overs among them) keep
  // being processed meanwhile.
  void Join();

  // One session heartbeat task.
  bool Beat();

 private:
  void Execute();
  // Runs an event of the connection on the UI thread unless termination was asked for.
  void Raise(void (*raise)(TMBConnection*));
  void GiveUp();

  TMBConnection* connection_;
  TSyncHttpClient http_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  // Held while an event runs and while termination is asked for, so that the two never cross.
  std::recursive_mutex event_lock_;
  std::mutex wait_lock_;
  std::condition_variable wake_;
  int64_t last_beat_ms_ = 0;  // steady clock
};

}  // namespace arkivo
