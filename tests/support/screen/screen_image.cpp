/*
 * Measures how far screenshots differ and writes one to disk as a PNG. Inputs are first brought to
 * 32-bit RGB, so the loops can read scan lines as QRgb whatever the stored format. Changed,
 * Unchanged and PixelsOverBackground are thresholds or counts taken from Compare, while
 * NonBlankPixels passes the result of DominantColour to PixelsNotOf. No state is kept between
 * calls.
 */
#include "screen_image.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdlib>

namespace screen {

namespace {
QImage Rgb32(const QImage& image) {
  return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// The largest channel difference, not the sum: (10, 20, 30) against (26, 30, 30) gives 16. Alpha
// is not looked at.
int ChannelDelta(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}
}  // namespace

ImageDiff Compare(const QImage& a, const QImage& b, int tolerance) {
  ImageDiff diff;
  if (a.size() != b.size()) {
    // Width and height are maximised separately: 40x30 against 30x40 counts 40 * 40 = 1600 pixels,
    // all changed whatever the tolerance.
    const QSize s = a.size().expandedTo(b.size());
    diff.total = diff.changed = qint64(s.width()) * s.height();
    diff.max_delta = 255;
    diff.bounds = QRect(QPoint(0, 0), s);
    return diff;
  }
  const QImage x = Rgb32(a);
  const QImage y = Rgb32(b);
  diff.total = qint64(x.width()) * x.height();
  // The edges start inverted, so the first changed pixel sets all four and right stays -1 when
  // there is none.
  int left = x.width(), top = x.height(), right = -1, bottom = -1;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (p[col] == q[col]) continue;
      const int d = ChannelDelta(p[col], q[col]);
      // Taken before the tolerance test, so max_delta can be above zero while changed is 0.
      diff.max_delta = std::max(diff.max_delta, d);
      if (d <= tolerance) continue;
      ++diff.changed;
      left = std::min(left, col);
      right = std::max(right, col);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
    }
  }
  // Both corners belong to the rectangle: changes at (7, 8) and (9, 12) give one 3 wide and 5
  // high.
  if (right >= 0) diff.bounds = QRect(QPoint(left, top), QPoint(right, bottom));
  return diff;
}

bool Changed(const QImage& a, const QImage& b, qint64 min_changed, int tolerance) {
  return Compare(a, b, tolerance).changed > min_changed;
}

bool Unchanged(const QImage& a, const QImage& b, qint64 max_changed, int tolerance) {
  // Without the size test, a large max_changed would accept images of different sizes.
  return a.size() == b.size() && Compare(a, b, tolerance).changed <= max_changed;
}

QRgb DominantColour(const QImage& image) {
  const QImage x = Rgb32(image);
  QHash<QRgb, qint64> counts;
  QRgb best = 0;
  qint64 best_count = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const qint64 n = ++counts[p[col]];
      // On a tie the colour that reached the count first stays: in A B B A, B wins.
      if (n > best_count) {
        best_count = n;
        best = p[col];
      }
    }
  }
  return best;
}

qint64 PixelsNotOf(const QImage& image, QRgb colour, int tolerance) {
  const QImage x = Rgb32(image);
  qint64 n = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      if (ChannelDelta(p[col], colour) > tolerance) ++n;
  }
  return n;
}

qint64 NonBlankPixels(const QImage& image, int tolerance) {
  return PixelsNotOf(image, DominantColour(image), tolerance);
}

qint64 PixelsOverBackground(const QImage& image, const QImage& background, int tolerance) {
  return Compare(image, background, tolerance).changed;
}

QString Keep(const QImage& image, const QString& name) {
  const QString binary = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TVK_BINARY_DIR"));
  // The program's file name (a test may keep a screenshot before its application exists).
  // (The system adds " (deleted)" to the link of a program whose file was replaced while it runs.)
  QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
  program.remove(QStringLiteral(" (deleted)"));
  if (program.isEmpty()) program = QStringLiteral("test");
  const QString folder = (binary.isEmpty() ? QDir::tempPath() : binary) +
                         QStringLiteral("/screen-shots/%1-%2").arg(program).arg(QCoreApplication::applicationPid());
  // mkpath also succeeds when the folder is already there, so one process can keep several images.
  if (!QDir().mkpath(folder)) return QString();
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  return image.save(path, "PNG") ? path : QString();
}

}  // namespace screen
