/*
 * Turns an SVG resource into a QIcon whose pixels are drawn on demand. StripIcon reads the drawing
 * once and hands its bytes to an engine; Qt then asks that engine for pixmaps, which come from the
 * application's pixmap cache or are rendered through paint. The ink is read from the palette at
 * each request, so a palette change leads to a new cache key instead of a stale picture.
 */
#include "app/ui/icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace arkivo {

namespace {

class TLineIconEngine final : public QIconEngine {
 public:
  TLineIconEngine(QString name, QByteArray drawing)
      : name_(std::move(name)), drawing_(std::move(drawing)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QByteArray inked = drawing_;
    // Only the copy gets the "#rrggbb" text; drawing_ keeps the placeholder, so the next call can
    // use another ink.
    inked.replace("currentColor", Ink(mode).name().toLatin1());
    QSvgRenderer renderer(inked);
    renderer.render(painter, QRectF(rect));
  }

  // Drawn from the vectors at exactly the pixels asked, never a smaller picture enlarged; kept
  // by size and ink, so a repaint does not read the drawing again.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    // The cache is shared by the whole application, so the key carries the name too: a 24 by 24
    // icon in opaque black ends in ":24x24:4278190080".
    const QString key = QStringLiteral("%1:%2x%3:%4")
                            .arg(name_)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(Ink(mode).rgba());
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = QPixmap(size);
    pixmap.fill(Qt::transparent);
    {
      // The inner block ends the painter before the pixmap is copied into the cache and returned.
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
  }

  // QIcon asks for the size in device pixels already and sets the pixel ratio itself.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal) override {
    return pixmap(size, mode, state);
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QString iconName() override { return name_; }
  QIconEngine* clone() const override { return new TLineIconEngine(name_, drawing_); }

 private:
  static QColor Ink(QIcon::Mode mode) {
    const QPalette palette = QGuiApplication::palette();
    return mode == QIcon::Disabled ? palette.color(QPalette::Disabled, QPalette::ButtonText)
                                   : palette.color(QPalette::Active, QPalette::ButtonText);
  }

  QString name_;
  QByteArray drawing_;
};

}  // namespace

QIcon StripIcon(const char* name) {
  const QString icon = QString::fromLatin1(name);
  QFile file(QStringLiteral(":/icons/%1.svg").arg(icon));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // QIcon takes ownership of the engine.
  return QIcon(new TLineIconEngine(QStringLiteral("arkivo-") + icon, file.readAll()));
}

}  // namespace arkivo
