#pragma once
// Comparing X screenshots: changed, unchanged and non-blank regions with a per-channel tolerance, and keeping
// a screenshot as a PNG for a person to look at after a failure.
#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

namespace screen {

// A pixel counts as changed when one of its red, green or blue values differs by more than the tolerance.
constexpr int kDefaultTolerance = 16;

struct ImageDiff {
  qint64 changed = 0;  // pixels that differ (all of the larger image when the sizes differ)
  qint64 total = 0;    // pixels compared
  int max_delta = 0;   // the largest channel difference seen
  QRect bounds;        // the smallest rectangle holding every changed pixel (empty when none changed)
  double Fraction() const { return total > 0 ? double(changed) / double(total) : 0.0; }
};

// Compares two images pixel by pixel.
ImageDiff Compare(const QImage& a, const QImage& b, int tolerance = kDefaultTolerance);

// True when more than `min_changed` pixels differ.
bool Changed(const QImage& a, const QImage& b, qint64 min_changed = 0, int tolerance = kDefaultTolerance);
// True when the images have the same size and at most `max_changed` pixels differ.
bool Unchanged(const QImage& a, const QImage& b, qint64 max_changed = 0, int tolerance = kDefaultTolerance);

// The colour most pixels of `image` have (the background of a view); 0 for an empty image.
QRgb DominantColour(const QImage& image);
// Pixels whose colour differs from `colour` by more than the tolerance.
qint64 PixelsNotOf(const QImage& image, QRgb colour, int tolerance = kDefaultTolerance);
// Pixels that stand out of the image's dominant colour: what is drawn on a plain background.
qint64 NonBlankPixels(const QImage& image, int tolerance = kDefaultTolerance);
// Pixels of `image` that differ from `background` (an image of the same view with nothing drawn): what is
// drawn on a background that is not plain (a gradient, a grid).
qint64 PixelsOverBackground(const QImage& image, const QImage& background, int tolerance = kDefaultTolerance);

// Writes `image` as "<name>.png" into this test process's folder of kept screenshots
// ($TVK_BINARY_DIR/screen-shots/<program>-<process id>, else the same under the system's temporary folder) and
// returns the path; empty on failure. Each test process keeps its own: two copies of a test running at once
// never write over each other's screenshots.
QString Keep(const QImage& image, const QString& name);

}  // namespace screen
