// What a paste or a drop brings in the way of pictures, read the same way by the image list and
// the body editor.
#pragma once

#include <QStringList>

class QDropEvent;
class QMimeData;

namespace arkivo {

// A picture and no text: text on the clipboard (often offered together with a picture of it)
// is pasted as text.
bool HoldsPastedPicture(const QMimeData& data);
// The local files among the data's URLs, in their order.
QStringList LocalFiles(const QMimeData& data);
// The local files a drag brings (a drag move is a drop event too); none without data.
QStringList DroppedFiles(const QDropEvent& event);
// Whether the file is a picture the site can show, by its extension: png, jpg, jpeg, gif, bmp,
// webp, in any case.
bool IsPictureFile(const QString& file);

}  // namespace arkivo
