#pragma once
// Where the 3D view lies in a screenshot of the main window, and a recording whose points move every frame.
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>

#include "playback_fixture.h"
#include "support/screen/x_screen.h"

namespace view_area {

// The 3D view is the one large dark area of the window (its background runs from black to dark blue; the
// rest of the window is light): the columns and rows that are mostly dark, shrunk by a margin so the view's
// border stays out. An empty rectangle when there is none.
inline QRect Find(const QImage& window, int margin = 4) {
  const QImage img = window.convertToFormat(QImage::Format_RGB32);
  auto dark = [&](int x, int y) {
    const QRgb p = img.pixel(x, y);
    return std::max({qRed(p), qGreen(p), qBlue(p)}) <= 64;
  };
  int left = -1, right = -1, top = -1, bottom = -1;
  for (int x = 0; x < img.width(); ++x) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2) n += dark(x, y) ? 1 : 0;
    if (n * 2 > img.height() / 2) {
      if (left < 0) left = x;
      right = x;
    }
  }
  if (left < 0) return QRect();
  for (int y = 0; y < img.height(); ++y) {
    int n = 0;
    for (int x = left; x <= right; x += 2) n += dark(x, y) ? 1 : 0;
    if (n * 2 > (right - left + 1) / 2) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top < 0) return QRect();
  return QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(margin, margin, -margin, -margin);
}

// The view of the main window `window` in screen coordinates, once the window is painted: false while no
// dark area with light widgets beside it can be seen.
inline bool FindOnScreen(const screen::XScreen& x, screen::WindowId window, QRect* view) {
  const screen::WindowInfo info = x.Info(window);
  const QRect found = Find(x.GrabWindow(window));
  if (found.width() < 300 || found.height() < 300 || found.width() > info.geometry.width() - 100) return false;
  *view = found.translated(info.geometry.topLeft());
  return true;
}

// Pixels of clear colour (red, yellow, green, cyan: the colours of points by reflectivity) in the middle
// of a screenshot of the view, away from the colour bar (right) and the axes marker (bottom left).
inline int PointsInMiddle(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  const QRect middle(img.width() / 5, img.height() / 5, img.width() * 3 / 5, img.height() * 3 / 5);
  int n = 0;
  for (int y = middle.top(); y <= middle.bottom(); ++y)
    for (int x = middle.left(); x <= middle.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
      const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
      if (hi >= 150 && hi - lo >= 100) ++n;
    }
  return n;
}

// A version 1.1 recording of one sensor whose 3,840 points per frame lie on a ring of 8 m around the sensor
// that turns and waves from frame to frame, with changing reflectivity: every frame looks different.
inline QByteArray MovingRecording(int frames) {
  const QVector<pbfix::Device> devices = {{"SCREENSENSOR001", "", 0, 6, 0, 0, 0, 0, 0, 0, 0}};
  auto packages = [](int f) {
    QByteArray all;
    for (int k = 0; k < 40; ++k) {
      QByteArray b = pbfix::Package(0, 2, f);
      for (int i = 0; i < 96; ++i) {
        const int p = 19 + i * 14;
        const double a = (k * 96 + i) * 0.0017 + f * 0.15;
        pbfix::PutU32(b, p, uint32_t(int32_t(8000 * std::cos(a))));
        pbfix::PutU32(b, p + 4, uint32_t(int32_t(8000 * std::sin(a))));
        pbfix::PutU32(b, p + 8, uint32_t(int32_t(1500 * std::sin(a * 3 + f * 0.3))));
        b[p + 12] = char((i * 3 + f * 7) & 0xFF);
      }
      all += b;
    }
    return all;
  };
  return pbfix::Ver11Recording(devices, frames, packages);
}

}  // namespace view_area
