// The small pictures of the image list. Each is made on a thread of its own, so that the list
// never waits: from a local cache kept by file name and size, else from the picture read from
// the server (the thread has its own remote-file component; the session's serve the
// user-interface thread only), and handed back on the user-interface thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "middleware/files/files.h"

namespace arkivo {

class TSession;

class TThumbnails : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSide = 48;
  // Larger pictures are not read for a thumbnail.
  static constexpr int64_t kMaxBytes = int64_t{4} << 20;

  // ready: told on the user-interface thread, for a request of the current round, the file's
  // thumbnail (a null image when none could be made).
  TThumbnails(TSession& session, std::function<void(const std::string& file, const QImage&)> ready);
  // Waits for the picture being read, if any.
  ~TThumbnails() override;

  // A new round (a new list): what was asked before is not made, nor told when it was.
  void Restart();
  // Asks for the thumbnail of a file of the image folder, size bytes long as its row says.
  void Request(const std::string& file, int64_t size);

  // Where the thumbnails of the session's site are kept, with a trailing separator.
  static QString Folder(const TSession& session);
  // The cache file of a picture file of size bytes in folder.
  static QString CacheFile(const QString& folder, const std::string& file, int64_t size);

 private:
  struct Job {
    uint64_t round = 0;
    std::string file, remote;
    std::string node, user, password;
    int32_t timeout = 0;
    QString cache;
  };
  void Run();
  QImage Make(const Job& job);

  TSession& session_;
  std::function<void(const std::string&, const QImage&)> ready_;
  QString folder_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::atomic<uint64_t> round_{0};
  TMBFiles files_;      // the worker's own
  std::thread thread_;  // started by the first request
};

}  // namespace arkivo
