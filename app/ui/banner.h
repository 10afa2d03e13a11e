// The banner pictures of the sign-in and about windows, drawn rather than shipped.
#pragma once

#include <QPixmap>
#include <QString>

namespace arkivo {

QPixmap BannerPixmap(int width, int height, const QString& subtitle);

}  // namespace arkivo
