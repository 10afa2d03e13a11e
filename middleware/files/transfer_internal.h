// The machinery behind TMBFileTransfer, private to transfer.cpp: the task-port exchange and the
// block workers. Not part of the kit's interface.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "middleware/files/transfer.h"
#include "middleware/parcel/parcel.h"
#include "net/socket_pool.h"

namespace arkivo {

// One task-port request and its answer, on a socket of the pool (returned to it, or closed
// when the exchange broke off). worker: the texts and pauses of a block worker.
bool TaskPortExchange(TLSAPISocketPool& pool, const std::string& host, int port, TMBParcel& request,
                      int timeoutSeconds, TMBParcel& response, std::string& error, bool worker);

class TMBBlockThread {
 public:
  TMBBlockThread(TMBFileTransfer& owner, bool isFirst);
  TMBBlockThread(const TMBBlockThread&) = delete;
  TMBBlockThread& operator=(const TMBBlockThread&) = delete;
  ~TMBBlockThread();

  const bool IsFirst;
  std::string LastError;

  void Start();
  void Join();

 private:
  void Execute();
  // Sends or fetches one block; false with LastError set.
  bool Transfer(TMBParcel& request, TMBParcel& response, int index, int64_t length,
                bool& firstRequest);

  TMBFileTransfer& owner_;
  int64_t requests_ = 0;
  std::string user_id_, password_, key_, host_;
  int port_ = 0;
  int timeout_;
  int64_t block_size_;
  std::thread thread_;
};

}  // namespace arkivo
