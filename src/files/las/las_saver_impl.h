#pragma once
#include <QFile>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

#include "compute/pcl_point_detail.h"
#include "files/point_file_writer.h"
#include "las_format.h"

// Writes point records as a LAS 1.2 file of point data format 2 (227-byte header, 26-byte records,
// coordinates in millimetres with scale 0.001, intensity = reflectivity, colour from the reflectivity ramp).
// The batch check is asked between batches of records.
class LasSaverImpl : public QObject, public PointFileWriter {
  Q_OBJECT
 public:
  static constexpr int kHeaderSize = las_format::kHeaderSize;
  static constexpr int kRecordSize = las_format::kRecordSize;
  static constexpr int kBufferSize = 1048576;

  explicit LasSaverImpl(QObject* parent = nullptr);
  ~LasSaverImpl() override;

  void SetLasFileName(QString name);
  // 1 on success (also for an empty list); -1 when the file cannot be opened, a write fails or the batch check
  // stops it: the file then holds a valid header for the records written before, or is removed when no record
  // reached it. Records with a NaN coordinate are skipped; coordinates beyond the int32 range are clamped.
  int SaveFrameToLas(const QVector<PclPointDetail>* records);
  // Records written by the last SaveFrameToLas (after a failed write: those kept).
  uint32_t WrittenCount() const { return written_; }

  static void ColorCodingByIntensity(int reflectivity, int& red, int& green, int& blue);
  // The 26-byte record of one point (point source ID = device index); false when a coordinate is NaN.
  static bool BuildRecord(const PclPointDetail& p, uint8_t* out, int32_t xyz[3]);

 private:
  bool Finish(uint32_t count, const las_format::Bounds& bounds);

  QFile file_;
  uint8_t* buffer_ = nullptr;
  QString why_;  // the system's reason of the last failed write
  uint32_t written_ = 0;
};
