#pragma once
// Points seen in screenshots of the 3D view, a view that stands still, and a recording whose points move every
// frame.
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cmath>

#include <QTest>

#include "playback_fixture.h"
#include "support/screen/screen_image.h"
#include "support/screen/x_screen.h"

namespace view_area {

// True when the view at `area` did not change over `ms` (a time in which nothing may move); `last` becomes
// its latest screenshot.
inline bool StillFor(const screen::XScreen& x, const QRect& area, int ms, QImage* last) {
  const QImage before = x.Grab(area);
  QTest::qWait(ms);
  *last = x.Grab(area);
  return screen::Unchanged(before, *last);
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
