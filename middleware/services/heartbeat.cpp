/*
 * A single worker thread sleeps until the next beat is due, then sends a heartbeat task or signs
 * in again, depending on the connection's mode. Execute owns the schedule and keeps it in
 * LastBeat, last_beat_ms_, NextDue and FailCount, while Beat performs one exchange through
 * WalkRoad. Raise and GiveUp hand work to the UI thread and look at terminated_ again there.
 * Terminate has to come before Join, as in the destructor, because a healthy connection keeps the
 * loop running.
 */
#include "middleware/services/heartbeat.h"

#include <chrono>

#include "middleware/parcel/tasks.h"
#include "middleware/services/connection.h"
#include "platform/sockets.h"
#include "platform/uihooks.h"

namespace arkivo {

TMBHeartbeatThread::TMBHeartbeatThread(TMBConnection* connection)
    : LastBeat(Now()), connection_(connection), last_beat_ms_(SteadyMilliseconds()) {
  http_.ConnectTimeout = connection->ConnectTimeout;
  http_.Timeout = connection->ResponseTimeout;
}

TMBHeartbeatThread::~TMBHeartbeatThread() {
  Terminate();
  Join();
}

void TMBHeartbeatThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TMBHeartbeatThread::Terminate() {
  {
    // Taking event_lock_ waits out an event that is running; it is recursive so that a handler may
    // itself call Terminate. Setting the flag under wait_lock_ keeps it from falling between the
    // wait's test and its sleep, where the notification would be lost.
    std::lock_guard<std::recursive_mutex> events(event_lock_);
    std::lock_guard<std::mutex> guard(wait_lock_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TMBHeartbeatThread::Join() {
  // Never started or already joined: the destructor may follow an explicit Join.
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // asked from one of its own events; it ends right after
    return;
  }
  // A hand-over the thread waits in can only run while the UI thread processes events.
  if (IsUiThread())
    while (!finished_)
      if (!ProcessPendingEvents()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_.join();
}

void TMBHeartbeatThread::Raise(void (*raise)(TMBConnection*)) {
  RunOnUiThread([this, raise] {
    std::lock_guard<std::recursive_mutex> events(event_lock_);
    // Tested here and not before the hand-over, since termination may be asked for while the call
    // waits its turn.
    if (!terminated_) raise(connection_);
  });
}

void TMBHeartbeatThread::GiveUp() {
  RunOnUiThread([this] {
    std::lock_guard<std::recursive_mutex> events(event_lock_);
    if (!terminated_ && connection_->Connected()) connection_->GiveUp(this);
  });
}

void TMBHeartbeatThread::Execute() {
  while (!terminated_ && connection_->Connected()) {
    // A beat is due when the elapsed time, rounded to whole seconds, reaches NextDue.
    const int64_t due = last_beat_ms_ + static_cast<int64_t>(NextDue) * 1000 - 500;
    {
      std::unique_lock<std::mutex> guard(wait_lock_);
      // With NextDue = 60 the beat falls due 59,500 ms after the last one. The steady clock keeps
      // changes of the system time out of this.
      const int64_t left = due - SteadyMilliseconds();
      if (left > 0) {
        wake_.wait_for(guard, std::chrono::milliseconds(left),
                       [this] { return terminated_.load(); });
        continue;  // looked at again: termination, disconnection or the due time
      }
    }
    const bool session = connection_->ConnectMode == cmSession;
    bool ok;
    if (session) {
      ok = Beat();
    } else {
      std::string error;
      ok = connection_->SignInTask(error, &terminated_);
    }
    if (terminated_) break;
    if (ok) {
      LastBeat = Now();
      last_beat_ms_ = SteadyMilliseconds();
      FailCount = 0;
      NextDue = Interval;
      continue;
    }
    if (session) {
      ++FailCount;
      Raise([](TMBConnection* c) {
        if (c->OnSessionHeartbeatFail) c->OnSessionHeartbeatFail(c);
      });
      // Each false return of Beat has set Status. A request that could not be built (1) is tried
      // again until the eleventh failure in a row; any other status gives up at the first.
      if (FailCount > 10 || Status != 1) {
        if (connection_->Connected()) GiveUp();
        break;
      }
    }
    LastBeat = Now();
    last_beat_ms_ = SteadyMilliseconds();
    NextDue = 5;
  }
  finished_ = true;
}

bool TMBHeartbeatThread::Beat() {
  TMBConnection& c = *connection_;
  if (!c.Configured() || !c.Connected()) {
    Status = 2;
    return false;
  }
  const bool session = c.ConnectMode == cmSession;
  TMBParcel request, response;
  try {
    StartTaskRequest(request, kTaskHeartbeat);
    if (session) {
      request.PutStringGoods("WebSessionId", c.WebSessionId());
      request.PutStringGoods("ClientName", c.ClientName());
      request.PutStringGoods("ClientIpAddress", c.ClientIpAddress());
      request.PutBooleanGoods("ClearMessages", true);
    }
  } catch (const std::exception&) {
    Status = 1;
    return false;
  }
  const RoadResult r =
      WalkRoad(http_, c.Road("/mobile/mbreceiver" + c.ActivePageExt, c.UserId, c.UserPassword),
               request, response);
  if (!r.Ok()) {
    Status = 4;
    return false;
  }
  if (!r.SetCookie.empty()) {
    std::lock_guard<std::mutex> guard(c.state_lock_);
    // An answer that arrives after termination must not replace the connection's cookie.
    if (!terminated_) c.cookie_ = r.SetCookie;
  }
  if (!response.GetBooleanGoods("ProcessResult")) {
    Status = 3;
    return false;
  }
  if (response.GoodsExists("NAB_Parcel") && !terminated_) {
    TMBParcel nodes;
    // An unusable node list counts as a failed exchange.
    if (!response.GetParcelGoods("NAB_Parcel", nodes) || !c.LoadNodeList(nodes)) {
      Status = 4;
      return false;
    }
  }
  // Booked before the event is handed over, so that its handler finds the new time; Execute books
  // it again afterwards.
  LastBeat = Now();
  last_beat_ms_ = SteadyMilliseconds();
  if (session)
    Raise([](TMBConnection* conn) {
      if (conn->OnSessionHeartbeat) conn->OnSessionHeartbeat(conn);
    });
  return true;
}

}  // namespace arkivo
