/*
 * Makes small pictures on one worker thread and delivers them on the thread that owns the object.
 * Request queues a job under lock_, Run takes jobs in order, and Make answers from the disk cache
 * or reads, shrinks and caches the picture. Restart raises round_, which makes older jobs and
 * their results stale. folder_ is used without the lock, so Restart and Request belong on the
 * owning thread.
 */
#include "app/images/thumbnails.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/core/journal.h"
#include "app/core/session.h"
#include "app/ui/qtext.h"

namespace arkivo {

TThumbnails::TThumbnails(TSession& session,
                         std::function<void(const std::string&, const QImage&)> ready)
    : session_(session), ready_(std::move(ready)) {
  files_.SetConnection(&session.MBConn);
}

// stop_ changes under the lock so that the worker cannot miss it between testing its condition and
// going to sleep. The lock is released before join, since the worker needs it to wake up and
// leave.
TThumbnails::~TThumbnails() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

QString TThumbnails::Folder(const TSession& session) {
  const QString home = qEnvironmentVariable("ARKIVO_HOME");
  const QString root = !home.isEmpty()
                           ? home + QStringLiteral("/cache")
                           : QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // One folder per site, named as the site's journal is: two sites may have a file of one name.
  const QString site = QFileInfo(Q(JournalFile("", session.Net.NodeAddress, session.Net.WebPort,
                                               session.Net.DatabaseId)))
                           .completeBaseName();
  return root + QStringLiteral("/thumbnails/") + site + '/';
}

// Builds a name from at most 60 readable bytes, the size and a hash. "my pic.png" and "my_pic.png"
// both read "my_pic.png" but differ in hash; a changed size gives a new name, so the old thumbnail
// is not used.
QString TThumbnails::CacheFile(const QString& folder, const std::string& file, int64_t size) {
  std::string readable;
  for (char c : file.substr(0, 60)) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '.' || c == '-';
    readable.push_back(plain ? c : '_');
  }
  // The readable part may make two names alike; the hash of the exact name keeps them apart.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : file) hash = (hash ^ c) * 1099511628211ull;
  return folder + Q(readable) +
         QStringLiteral("-%1-%2.png")
             .arg(size)
             .arg(static_cast<uint32_t>(hash ^ (hash >> 32)), 8, 16, QLatin1Char('0'));
}

void TThumbnails::Restart() {
  ++round_;
  folder_ = Folder(session_);
  std::lock_guard<std::mutex> guard(lock_);
  jobs_.clear();
}

// The job copies the target settings here, so the worker does not touch session_.Files while this
// thread may be using it.
void TThumbnails::Request(const std::string& file, int64_t size) {
  if (folder_.isEmpty()) folder_ = Folder(session_);
  Job job{round_,
          file,
          session_.ImageFolder + file,
          session_.Files.TargetNodeId(),
          session_.Files.TargetUserId(),
          session_.Files.TargetUserPassword(),
          session_.Files.TaskTimeout(),
          CacheFile(folder_, file, size)};
  std::lock_guard<std::mutex> guard(lock_);
  if (stop_) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
}

void TThumbnails::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Catches a job taken from the queue just before Restart cleared it. The lock is not held from
    // here on, so Request does not wait for a picture being read.
    if (job.round != round_) continue;
    const QImage thumbnail = Make(job);
    QMetaObject::invokeMethod(
        this,
        [this, round = job.round, file = job.file, thumbnail] {
          // A thumbnail of a list that was replaced meanwhile is not this list's.
          if (round == round_ && ready_) ready_(file, thumbnail);
        },
        Qt::QueuedConnection);
  }
}

QImage TThumbnails::Make(const Job& job) {
  if (QFile::exists(job.cache)) {
    QImage cached;
    if (cached.load(job.cache, "PNG")) return cached;
    QFile::remove(job.cache);  // damaged: made again
  }
  files_.SetTargetNodeId(job.node);
  files_.SetTargetUserId(job.user);
  files_.SetTargetUserPassword(job.password);
  files_.SetTaskTimeout(job.timeout);
  MemoryStream bytes;
  if (!files_.ReadFile(job.remote, bytes) || bytes.Size() > static_cast<size_t>(kMaxBytes))
    return {};
  // The array borrows the memory of bytes, which must outlive the buffer and the reader.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.Memory()),
                                            static_cast<qsizetype>(bytes.Size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(128);  // MB: a small file may claim a huge picture
  reader.setAutoTransform(true);
  // The size comes from the header, before decoding: 4000 x 3000 is scaled to 48 x 36. A 10000 x
  // 10 strip would get height 0, so each side is kept at 1 or more.
  const QSize full = reader.size();
  // Decoders that can (JPEG) then make the small picture directly.
  if (full.isValid() && (full.width() > kSide || full.height() > kSide))
    reader.setScaledSize(full.scaled(kSide, kSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Covers pictures whose size was not known before decoding.
  if (image.width() > kSide || image.height() > kSide)
    image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QDir().mkpath(QFileInfo(job.cache).absolutePath());
  // The file appears under its cache name only on commit, so an interrupted write leaves no
  // partial thumbnail. A failed write still returns the image.
  QSaveFile out(job.cache);
  if (out.open(QIODevice::WriteOnly) && image.save(&out, "PNG"))
    out.commit();
  else
    out.cancelWriting();
  return image;
}

}  // namespace arkivo
