#pragma once
// The read-only table model behind the point table: one row per point of the last finished area pick, in
// the columns the window chooses out of 21 column kinds. Sorting permutes a vector of row indices; the
// points themselves are shared with the pick service and never copied or changed.

#include <QAbstractItemModel>
#include <QString>
#include <QVector>
#include <memory>
#include <vector>

#include "compute/pcl_point_detail.h"

class AnalyzePclModule;
struct AnalyzeDataSet;

class SpreedsheetItemModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum SupportedHeader : int {
    kDeviceIdx = 0,
    kVer = 1,
    kSlotID = 2,
    kLidarIdx = 3,
    kRsvd = 4,
    kErrCode = 5,
    kTimestampType = 6,
    kDataType = 7,
    kTimestamp = 8,
    kX = 9,
    kY = 10,
    kZ = 11,
    kTag = 12,
    kReflectivity = 13,
    kOriX = 14,
    kOriY = 15,
    kOriZ = 16,
    kOriR = 17,
    kOriTheta = 18,
    kOriPhi = 19,
    kIdx = 20,
  };
  static constexpr int kHeaderCount = 21;

  // `analyze` (may be null) is the area-pick service whose finished picks the model shows.
  explicit SpreedsheetItemModel(AnalyzePclModule* analyze, QObject* parent = nullptr);
  ~SpreedsheetItemModel() override;

  // Name of a column kind ("NAN" outside 0..20).
  static QString HeaderName(int kind);
  // The text or number a cell of `kind` shows for `point`.
  static QVariant CellValue(int kind, const PclPointDetail& point);

  void SetHeaders(const QVector<SupportedHeader>& kinds);
  // Shows the last finished pick of the area-pick service.
  void UpdatePickedData();
  // Shows `data` (null: no points); UpdatePickedData passes the service's data set.
  void SetPickedData(std::shared_ptr<const AnalyzeDataSet> data);
  void Clear();

  // The points shown (null without a pick).
  std::shared_ptr<const QVector<PclPointDetail>> Points() const { return points_; }
  const QVector<SupportedHeader>& Headers() const { return headers_; }
  // The point shown in each row, in row order.
  std::vector<int> RowOrder() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  AnalyzePclModule* const analyze_;
  std::shared_ptr<const AnalyzeDataSet> data_set_;
  std::shared_ptr<const QVector<PclPointDetail>> points_;
  // Row r shows point row_order_[r]; empty: row r shows point r (until the first sort, so a pick of millions
  // of points is shown without an index per row).
  std::vector<int> row_order_;
  QVector<SupportedHeader> headers_;
};

// Comparator of the sort: point index a before point index b by the field of one column kind. Floats sort
// with NaN last in either order, so the ordering stays strict and weak.
class SortHelper {
 public:
  SortHelper(int kind, std::shared_ptr<const QVector<PclPointDetail>> points, Qt::SortOrder order)
      : kind_(kind), points_(std::move(points)), order_(order) {}
  bool operator()(int a, int b) const;
  // Whether a column kind can be sorted at all (the model leaves the rows as they are otherwise).
  static bool IsSortable(int kind);

 private:
  const PclPointDetail& PointAt(int index) const;
  int kind_;
  std::shared_ptr<const QVector<PclPointDetail>> points_;
  Qt::SortOrder order_;
};
