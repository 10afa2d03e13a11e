// Draws the program's icon at every size of the hicolor theme: a teal tile with a page whose
// left edge carries a small tree of items (the catalogue) and whose lines are the body.
// Shapes only, so no display or font is needed; arkivo.svg is the same drawing.
//   arkivo_icon OUTDIR    writes OUTDIR/hicolor/NxN/apps/arkivo.png
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// The drawing on a 256 × 256 canvas, scaled to size.
QImage Draw(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QPainterPath tile;
  tile.addRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
  QLinearGradient shade(0, 16, 0, 240);
  shade.setColorAt(0, QColor(0x1f, 0x9e, 0x96));
  shade.setColorAt(1, QColor(0x0e, 0x6b, 0x70));
  p.fillPath(tile, shade);

  // The page, its corner folded.
  QPainterPath page;
  page.moveTo(64, 44);
  page.lineTo(166, 44);
  page.lineTo(200, 78);
  page.lineTo(200, 212);
  page.lineTo(64, 212);
  page.closeSubpath();
  p.fillPath(page, QColor(0xfb, 0xfa, 0xf5));
  QPainterPath fold;
  fold.moveTo(166, 44);
  fold.lineTo(166, 78);
  fold.lineTo(200, 78);
  fold.closeSubpath();
  p.fillPath(fold, QColor(0xc9, 0xd8, 0xd6));

  // The tree: a stem with three branches ending in nodes.
  const QColor ink(0x0e, 0x6b, 0x70);
  p.setPen(QPen(ink, 8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(88, 76), QPointF(88, 180));
  for (int y : {100, 140, 180}) p.drawLine(QPointF(88, y), QPointF(110, y));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawEllipse(QPointF(88, 72), 11, 11);
  p.setBrush(QColor(0xe8, 0x8a, 0x2e));
  for (int y : {100, 140, 180}) p.drawEllipse(QPointF(116, y), 9, 9);

  // The body's lines beside the nodes.
  p.setPen(QPen(QColor(0x9a, 0xae, 0xac), 7, Qt::SolidLine, Qt::RoundCap));
  for (int y : {100, 140, 180}) p.drawLine(QPointF(134, y), QPointF(178, y));
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arkivo_icon OUTDIR\n");
    return 2;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder =
        QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
    if (!QDir().mkpath(folder) || !Draw(size).save(folder + QStringLiteral("/arkivo.png"))) {
      std::fprintf(stderr, "arkivo_icon: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
