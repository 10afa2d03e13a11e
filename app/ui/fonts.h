// The fixed-pitch font of the body editor, shared by every view that shows a body's text.
#pragma once

#include <QFont>

namespace arkivo {

inline QFont BodyFont() {
  QFont mono(QStringLiteral("Courier New"));
  mono.setStyleHint(QFont::TypeWriter);
  mono.setFixedPitch(true);
  // In points: the body editor sizes its styles from the point size (a pixel-sized font reads
  // as -1 point there, which draws the text a few pixels high), and points follow the scale.
  mono.setPointSize(10);
  return mono;
}

}  // namespace arkivo
