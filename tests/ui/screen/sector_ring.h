#pragma once
// A recording whose frame window lights a flat ring around the sensors, each frame a sector of its own, and the
// screenshot measures that tell a whole window from one that lacks frames.
//
// Each frame lights a 6-degree sector of the ring (8 to 28 m from the middle), turned 6 degrees from the frame
// before; every 60th frame lights the same sector again with the same points. A window of 60 frames lights the
// whole ring, whatever frame it ends with, each sector from one frame; a view that lacks a frame shows a dark
// sector. Seen from above (the Top View button) with the sensors in the middle of the view, the sectors keep
// their angles on the screen.
#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <vector>

#include "playback_fixture.h"

namespace sector_ring {

constexpr int kSectors = 60;     // frames that light the whole ring
constexpr int kPackets = 125;    // packets of 96 points a sensor a frame: 12,000 points
constexpr double kTurn = 6.283185307179586;
constexpr int kInnerM = 8, kOuterM = 28;  // the ring's radii in metres
constexpr int kBins = 120;       // 3-degree bins around the middle: a dark sector holds one whole
constexpr int kBands = 4;        // bands of radius, 5 m each: a part of a frame missing darkens a cell
constexpr double kDarkCell = 0.1;  // a cell lit less than this share of the brightest cells is dark

// The recorded devices: `sensors` sensors (1 to 9), device indices 0 and up.
inline QVector<pbfix::Device> Sensors(int sensors) {
  static const char* const kCodes[] = {"SCREENSENSOR001", "SCREENSENSOR002", "SCREENSENSOR003",
                                       "SCREENSENSOR004", "SCREENSENSOR005", "SCREENSENSOR006",
                                       "SCREENSENSOR007", "SCREENSENSOR008", "SCREENSENSOR009"};
  QVector<pbfix::Device> devices;
  for (int s = 0; s < sensors && s < 9; ++s) devices.append({kCodes[s], "", uint8_t(s), 6, 0, 0, 0, 0, 0, 0, 0});
  return devices;
}

// The packages of frame `f` of `sensors` sensors. Point j (0 to 11,999) of sensor s: 100 points across the
// sector of 6 degrees starting at step f mod 60, 120 along the sensor's own band of the ring (the ring from 8 to
// 28 m shared out among the sensors); its reflectivity follows the radius.
inline QByteArray Packages(int f, int sensors = 1) {
  QByteArray all;
  const int step = f % kSectors;
  const int rows = 120 * sensors;
  for (int s = 0; s < sensors; ++s)
    for (int k = 0; k < kPackets; ++k) {
      QByteArray b = pbfix::Package(uint8_t(s), 2, f);
      for (int i = 0; i < 96; ++i) {
        const int j = k * 96 + i;
        const int row = s * 120 + j / 100;
        const double a = (step + (j % 100 + 0.5) / 100.0) * (kTurn / kSectors);
        const double r = 8000 + 20000 * ((row + 0.5) / rows);
        const int p = 19 + i * 14;
        pbfix::PutU32(b, p, uint32_t(int32_t(std::lround(r * std::cos(a)))));
        pbfix::PutU32(b, p + 4, uint32_t(int32_t(std::lround(r * std::sin(a)))));
        pbfix::PutU32(b, p + 8, 0);
        b[p + 12] = char(row * 240 / rows);
      }
      all += b;
    }
  return all;
}

// Pixels of clear colour (the colours of points by reflectivity, from blue to red) in a screenshot of the view,
// left of the colour bar at its right edge; the grid and the background are grey.
inline bool Lit(QRgb p) {
  const int hi = std::max({qRed(p), qGreen(p), qBlue(p)});
  const int lo = std::min({qRed(p), qGreen(p), qBlue(p)});
  return hi >= 150 && hi - lo >= 100;
}

inline qint64 LitPixels(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  qint64 n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() * 4 / 5; ++x) n += Lit(img.pixel(x, y)) ? 1 : 0;
  return n;
}

// How far the ring reaches from the middle of a screenshot of the view (where the sensors are): to the left
// and right, up and down, as far as all but a few of its lit pixels lie (the axes marker's arrows light a few
// hundred elsewhere). Only pixels left of the colour bar count: the ring lies left of it in every direction.
struct RingReach {
  double cx = 0, cy = 0;  // the middle of the view
  double rx = 0, ry = 0;  // how far it reaches across and up and down
  qint64 lit = 0;
  // From above the whole ring reaches as far up and down as across; a view from the side squeezes it (and a ring
  // lacking whole sectors may reach less far one way).
  bool Round() const { return rx > 0 && ry > 0.9 * rx && ry < 1.1 * rx; }
};

inline RingReach ReachOf(const QImage& img, std::vector<QPoint>* lit_points = nullptr) {
  RingReach reach;
  reach.cx = (img.width() - 1) / 2.0;
  reach.cy = (img.height() - 1) / 2.0;
  std::vector<double> dx, dy;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() * 4 / 5; ++x)
      if (Lit(img.pixel(x, y))) {
        dx.push_back(std::abs(x - reach.cx));
        dy.push_back(std::abs(y - reach.cy));
        if (lit_points) lit_points->push_back(QPoint(x, y));
      }
  reach.lit = qint64(dx.size());
  if (dx.empty()) return reach;
  const auto far = [](std::vector<double>& v) {
    const size_t k = v.size() - 1 - v.size() / 200;
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
  };
  reach.rx = far(dx);
  reach.ry = far(dy);
  return reach;
}

// Whether a screenshot of the view shows the whole ring from above (the Top View button).
inline bool FromAbove(const QImage& view) { return ReachOf(view.convertToFormat(QImage::Format_RGB32)).Round(); }

// The parts of the ring that are dark in a screenshot of the view, as "from-to m at from-to degrees": the ring
// is cut into kBins angles of 3 degrees around the middle of the view (a sector of 6 lies over two) and, when it
// is seen round from above, into kBands bands of radius (5 m each, its outer edge as far as it reaches, its
// inner edge at 8 / 28 of that); a cell is dark when it lights less than kDarkCell of what the brightest cells
// light per pixel (most cells of a part-drawn view may be dark). Empty when every part of every frame is there.
// A ring not seen round is judged by its angles alone.
inline QStringList DarkBins(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  std::vector<QPoint> points;
  const RingReach reach = ReachOf(img, &points);
  QStringList dark;
  if (reach.lit < 1000) {
    dark.append(QStringLiteral("the whole ring (%1 pixels lit)").arg(reach.lit));
    return dark;
  }
  const bool round = reach.Round();
  const int bands = round ? kBands : 1;
  const double outer = round ? std::max(reach.rx, reach.ry) : std::hypot(img.width(), img.height());
  const double inner = round ? outer * kInnerM / kOuterM : 0.0;
  const double band = (outer - inner) / bands;
  std::vector<qint64> cells(size_t(kBins * bands), 0);
  for (const QPoint& p : points) {
    const double u = p.x() - reach.cx, v = p.y() - reach.cy;
    const double r = std::hypot(u, v);
    if (r < inner || r >= outer) continue;
    double a = std::atan2(v, u);
    if (a < 0) a += kTurn;
    const int b = std::min(bands - 1, int((r - inner) / band));
    cells[size_t(b * kBins + std::min(kBins - 1, int(a / kTurn * kBins)))] += 1;
  }
  // Lit pixels per pixel of each cell (a cell's area grows with its radius).
  std::vector<double> density(cells.size());
  for (int b = 0; b < bands; ++b) {
    const double r0 = inner + b * band, r1 = r0 + band;
    const double cell_area = (r1 * r1 - r0 * r0) / 2 * (kTurn / kBins);
    for (int i = 0; i < kBins; ++i)
      density[size_t(b * kBins + i)] = double(cells[size_t(b * kBins + i)]) / cell_area;
  }
  std::vector<double> sorted = density;
  const size_t bright = sorted.size() * 9 / 10;
  std::nth_element(sorted.begin(), sorted.begin() + long(bright), sorted.end());
  const double reference = sorted[bright];
  const int step_m = (kOuterM - kInnerM) / bands;
  for (int b = 0; b < bands; ++b)
    for (int i = 0; i < kBins; ++i) {
      const double d = density[size_t(b * kBins + i)];
      if (d == 0 || d < kDarkCell * reference)
        dark.append(QStringLiteral("%1-%2 m at %3-%4")
                        .arg(kInnerM + b * step_m)
                        .arg(kInnerM + (b + 1) * step_m)
                        .arg(i * 360 / kBins)
                        .arg((i + 1) * 360 / kBins));
    }
  return dark;
}

// The dark parts of DarkBins as a text: the first few, and how many in all.
inline QString Listed(const QStringList& dark) {
  constexpr int kShown = 8;
  if (dark.size() <= kShown) return dark.join(QStringLiteral(", "));
  return dark.mid(0, kShown).join(QStringLiteral(", ")) + QStringLiteral(", ... (%1 in all)").arg(dark.size());
}

}  // namespace sector_ring
