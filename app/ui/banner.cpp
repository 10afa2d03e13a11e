/*
 * Paints a gradient with the program's name and a subtitle, all sized from the height: 245 gives
 * letters of 61 and 20 pixels. The two text areas overlap, but their centres, near 81 and 183,
 * keep the lines apart.
 */
#include "app/ui/banner.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace arkivo {

QPixmap BannerPixmap(int width, int height, const QString& subtitle) {
  QPixmap pixmap(width, height);
  QPainter p(&pixmap);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
  sky.setColorAt(1, QColor(0x2e, 0x86, 0x8c));
  p.fillRect(pixmap.rect(), sky);
  p.setPen(Qt::white);
  QFont big = p.font();
  big.setPixelSize(height / 4);
  big.setBold(true);
  p.setFont(big);
  p.drawText(QRect(0, 0, width, height * 2 / 3), Qt::AlignCenter, QStringLiteral("Arkivo"));
  QFont small = p.font();
  small.setPixelSize(height / 12);
  small.setBold(false);
  p.setFont(small);
  p.drawText(QRect(0, height / 2, width, height / 2), Qt::AlignCenter, subtitle);
  return pixmap;
}

}  // namespace arkivo
