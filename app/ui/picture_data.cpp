/*
 * Sorts what a paste or a drop carries by MIME format, URL and file extension, without opening the
 * files.
 */
#include "app/ui/picture_data.h"

#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace arkivo {

bool HoldsPastedPicture(const QMimeData& data) {
  return data.hasImage() && !data.hasFormat(QStringLiteral("text/plain"));
}

QStringList LocalFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) files.append(url.toLocalFile());
  return files;
}

bool IsPictureFile(const QString& file) {
  static const QStringList kinds = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                    QStringLiteral("jpeg"), QStringLiteral("gif"),
                                    QStringLiteral("bmp"),  QStringLiteral("webp")};
  // suffix() is what follows the last dot: "a.b.PNG" gives "png" here, and a name without a dot
  // gives an empty text, which the list does not hold.
  return kinds.contains(QFileInfo(file).suffix().toLower());
}

QStringList DroppedFiles(const QDropEvent& event) {
  return event.mimeData() != nullptr ? LocalFiles(*event.mimeData()) : QStringList();
}

}  // namespace arkivo
