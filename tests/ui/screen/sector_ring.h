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

// The parts of the ring that are dark in a screenshot of the view, as "from-to m at from-to degrees": the ring
// is cut into kBins angles of 3 degrees (a sector of 6 lies over two) and kBands bands of radius (5 m each), and
// a cell is dark when it lights less than kDarkCell of what the brightest cells light per pixel (most cells of a
// part-drawn view may be dark). Empty when every part of every frame is there. Only pixels left of the colour
// bar count: the ring lies left of it in every direction. The ring's outer edge is where all but a few of the
// lit pixels lie within (the axes marker lights a few hundred outside); its inner edge at 8 / 28 of that.
inline QStringList DarkBins(const QImage& view) {
  const QImage img = view.convertToFormat(QImage::Format_RGB32);
  const double cx = (img.width() - 1) / 2.0, cy = (img.height() - 1) / 2.0;
  struct LitAt {
    double r, a;
  };
  std::vector<LitAt> lit;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width() * 4 / 5; ++x) {
      if (!Lit(img.pixel(x, y))) continue;
      double a = std::atan2(y - cy, x - cx);
      if (a < 0) a += kTurn;
      lit.push_back({std::hypot(x - cx, y - cy), a});
    }
  QStringList dark;
  if (lit.size() < 1000) {
    dark.append(QStringLiteral("the whole ring (%1 pixels lit)").arg(lit.size()));
    return dark;
  }
  std::vector<double> radii;
  for (const LitAt& p : lit) radii.push_back(p.r);
  const size_t edge = radii.size() - radii.size() / 100;
  std::nth_element(radii.begin(), radii.begin() + long(edge), radii.end());
  const double outer = radii[edge];
  const double inner = outer * kInnerM / kOuterM;
  const double band = (outer - inner) / kBands;
  std::vector<qint64> cells(size_t(kBins * kBands), 0);
  for (const LitAt& p : lit) {
    if (p.r < inner || p.r >= outer) continue;
    const int b = std::min(kBands - 1, int((p.r - inner) / band));
    cells[size_t(b * kBins + std::min(kBins - 1, int(p.a / kTurn * kBins)))] += 1;
  }
  // Lit pixels per pixel of each cell (a cell's area grows with its radius).
  std::vector<double> density(cells.size());
  for (int b = 0; b < kBands; ++b) {
    const double r0 = inner + b * band, r1 = r0 + band;
    const double area = (r1 * r1 - r0 * r0) / 2 * (kTurn / kBins);
    for (int i = 0; i < kBins; ++i) density[size_t(b * kBins + i)] = double(cells[size_t(b * kBins + i)]) / area;
  }
  std::vector<double> sorted = density;
  const size_t bright = sorted.size() * 9 / 10;
  std::nth_element(sorted.begin(), sorted.begin() + long(bright), sorted.end());
  const double reference = sorted[bright];
  for (int b = 0; b < kBands; ++b)
    for (int i = 0; i < kBins; ++i) {
      const double d = density[size_t(b * kBins + i)];
      if (d == 0 || d < kDarkCell * reference)
        dark.append(QStringLiteral("%1-%2 m at %3-%4")
                        .arg(kInnerM + b * (kOuterM - kInnerM) / kBands)
                        .arg(kInnerM + (b + 1) * (kOuterM - kInnerM) / kBands)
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
