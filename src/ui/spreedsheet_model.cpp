/*
 * Serves picked points to a table view through one level of indirection: a row goes through
 * row_order_ to a point index, and the column's kind then selects the field that CellValue turns
 * into a variant. Sorting reorders only row_order_, using SortHelper on point indices. A new pick
 * discards that order, while a change of columns keeps it. Each change of points, columns or order
 * is wrapped in a model reset, so attached views drop their old indexes and read again.
 */
#include "spreedsheet_model.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compute/analyze_pcl_module.h"
#include "files/csv/csv_format.h"

namespace {
// The position in this list is the SupportedHeader value, so the list must keep the enum's order
// and hold kHeaderCount names. A new kind also needs a case in CellValue and a decision in
// SortHelper.
const QStringList& full_header() {
  static const QStringList names = {
      QStringLiteral("DeviceIdx"), QStringLiteral("Ver"),       QStringLiteral("SlotID"),
      QStringLiteral("LidarIdx"),  QStringLiteral("Rsvd"),      QStringLiteral("ErrCode"),
      QStringLiteral("TimestampType"), QStringLiteral("DataType"), QStringLiteral("Timestamp"),
      QStringLiteral("X"),         QStringLiteral("Y"),         QStringLiteral("Z"),
      QStringLiteral("Tag"),       QStringLiteral("Reflectivity"), QStringLiteral("OriX"),
      QStringLiteral("OriY"),      QStringLiteral("OriZ"),      QStringLiteral("OriR"),
      QStringLiteral("OriTheta"),  QStringLiteral("OriPhi"),    QStringLiteral("Idx")};
  return names;
}
const char* const kUndefinedValue = "NAN";

// The timestamp and status columns read as in the CSV files.
QString ssm_timestamp_text(const PclPointDetail& p) {
  char text[32 + csv_format::kSlack];
  const char* end = csv_format::PutTimestamp(text, p.timestamp_type, p.timestamp);
  // The length comes from the end pointer the writer returns, so the text needs no terminating
  // zero.
  return QString::fromLatin1(text, int(end - text));
}

QString ssm_status_text(const PclPointDetail& p) {
  char text[10 + csv_format::kSlack];
  const char* end = csv_format::PutStatusWord(text, p.status_code, csv_format::HexCase::kLower);
  return QString::fromLatin1(text, int(end - text));
}

// The sortable value of a field, by the field's own type.
template <class T>
bool ssm_less(T a, T b, Qt::SortOrder order) {
  // Descending swaps the operands instead of negating the result. For a = b = 5 both orders give
  // false, as a strict ordering requires; !(a < b) would give true and break the sort.
  return order == Qt::AscendingOrder ? a < b : b < a;
}

// Floats: NaN sorts after every number in either order; two NaNs are equal.
bool ssm_less_float(float a, float b, Qt::SortOrder order) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // True only when a is a number and b is NaN: (1, NaN) is true, (NaN, 1) and (NaN, NaN) are
  // false, whatever the order. With a bare <, NaN would tie with every number, and such ties do
  // not form a valid ordering for std::stable_sort.
  if (na || nb) return !na && nb;
  return ssm_less(a, b, order);
}
}  // namespace

SpreedsheetItemModel::SpreedsheetItemModel(AnalyzePclModule* analyze, QObject* parent)
    : QAbstractItemModel(parent), analyze_(analyze) {}

SpreedsheetItemModel::~SpreedsheetItemModel() = default;

QString SpreedsheetItemModel::HeaderName(int kind) {
  // Checked first because at() requires an index inside the list.
  if (kind < 0 || kind >= kHeaderCount) return QString::fromLatin1(kUndefinedValue);
  return full_header().at(kind);
}

QVariant SpreedsheetItemModel::CellValue(int kind, const PclPointDetail& p) {
  // Integer fields are wrapped in uint so that the cell holds a number the view can print. The
  // status word and the timestamp become formatted text, and the coordinates keep their own type.
  switch (kind) {
    case kDeviceIdx: return uint(p.device_index);
    case kVer: return uint(p.version);
    case kSlotID: return uint(p.slot_id);
    case kLidarIdx: return uint(p.sensor_id);
    case kRsvd: return uint(p.reserved);
    case kErrCode: return ssm_status_text(p);
    case kTimestampType: return uint(p.timestamp_type);
    case kDataType: return uint(p.data_type);
    case kTimestamp: return ssm_timestamp_text(p);
    case kX: return p.x;
    case kY: return p.y;
    case kZ: return p.z;
    case kTag: return uint(p.tag);
    case kReflectivity: return uint(p.reflectivity);
    case kOriX: return p.raw_x;
    case kOriY: return p.raw_y;
    case kOriZ: return p.raw_z;
    case kOriR: return p.depth;
    case kOriTheta: return p.theta;
    case kOriPhi: return p.phi;
    // The comparator makes the same conversion, so the sort follows the number that is shown.
    case kIdx: return uint32_t(p.index);
    default: return QString::fromLatin1(kUndefinedValue);
  }
}

// The number of columns may change, hence the full reset. row_order_ stays, so the rows keep their
// last sort under the new columns.
void SpreedsheetItemModel::SetHeaders(const QVector<SupportedHeader>& kinds) {
  beginResetModel();
  headers_ = kinds;
  endResetModel();
}

void SpreedsheetItemModel::UpdatePickedData() {
  // Without a service the model is given null and shows no rows.
  SetPickedData(analyze_ ? analyze_->GetPickedData() : nullptr);
}

void SpreedsheetItemModel::SetPickedData(std::shared_ptr<const AnalyzeDataSet> data) {
  beginResetModel();
  data_set_ = std::move(data);
  // Shares ownership of the record vector, so the points outlive the service's next pick for as
  // long as this model or a caller of Points() holds them.
  points_ = data_set_ ? std::shared_ptr<const QVector<PclPointDetail>>(data_set_->records) : nullptr;
  // The old indices belong to the old pick and could point past the end of the new one. Swapping
  // with an empty vector also gives the memory back, which clear() would not do.
  std::vector<int>().swap(row_order_);  // every point in pick order
  endResetModel();
}

// Unlike passing null to SetPickedData, this drops the columns too; SetHeaders must be called
// again before anything shows.
void SpreedsheetItemModel::Clear() {
  beginResetModel();
  data_set_.reset();
  points_.reset();
  std::vector<int>().swap(row_order_);
  headers_.clear();
  endResetModel();
}

QModelIndex SpreedsheetItemModel::index(int row, int column, const QModelIndex&) const {
  // The index carries only row and column; the point behind it is looked up at each read, through
  // the order then in force.
  return createIndex(row, column);
}

// The table is flat: no cell has a parent.
QModelIndex SpreedsheetItemModel::parent(const QModelIndex&) const { return QModelIndex(); }

int SpreedsheetItemModel::rowCount(const QModelIndex&) const { return points_ ? points_->size() : 0; }

int SpreedsheetItemModel::columnCount(const QModelIndex&) const { return headers_.size(); }

QVariant SpreedsheetItemModel::data(const QModelIndex& index, int role) const {
  // Other roles and invalid indexes give an empty variant, while a valid index beyond the rows or
  // columns gives the "NAN" text. Passing the row test below also proves that points_ is not null.
  if (role != Qt::DisplayRole || index.row() < 0 || index.column() < 0 || !index.model()) return QVariant();
  if (index.row() >= rowCount() || index.column() >= headers_.size()) return QString::fromLatin1(kUndefinedValue);
  // With row_order_ {2, 0, 1}, row 0 shows point 2; before the first sort the vector is empty and
  // row 0 shows point 0.
  const int point = row_order_.empty() ? index.row() : row_order_[size_t(index.row())];
  static const PclPointDetail kZero{};
  const PclPointDetail& p = (point >= 0 && point < points_->size()) ? points_->at(point) : kZero;
  return CellValue(headers_.at(index.column()), p);
}

QVariant SpreedsheetItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractItemModel::headerData(section, orientation, role);
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= headers_.size()) return QString::fromLatin1(kUndefinedValue);
    return HeaderName(headers_.at(section));
  }
  // Vertical headers count display rows from 0 and do not move with the sort; the Idx column
  // identifies the point.
  return section;
}

Qt::ItemFlags SpreedsheetItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return QAbstractItemModel::flags(index);
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void SpreedsheetItemModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= headers_.size()) return;
  const int kind = headers_.at(column);
  // Returning before the reset spares the view a needless rebuild, which would lose its selection,
  // and spares the index vector.
  if (kind == kDeviceIdx || kind == kVer || kind == kRsvd || kind == kTag) return;
  beginResetModel();
  // The first sort starts from pick order and later ones from the present order: sorting by X and
  // then by Reflectivity leaves points of equal reflectivity in X order.
  if (row_order_.empty()) row_order_ = RowOrder();
  // Ties keep their present order.
  std::stable_sort(row_order_.begin(), row_order_.end(), SortHelper(kind, points_, order));
  endResetModel();
}

std::vector<int> SpreedsheetItemModel::RowOrder() const {
  // Returns a copy. Before the first sort it builds 0, 1, 2 and so on without storing it, so
  // asking for the order does not change the model.
  if (!row_order_.empty()) return row_order_;
  std::vector<int> order(static_cast<std::size_t>(rowCount()));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  return order;
}

bool SortHelper::IsSortable(int kind) {
  switch (kind) {
    case SpreedsheetItemModel::kDeviceIdx:
    case SpreedsheetItemModel::kVer:
    case SpreedsheetItemModel::kRsvd:
    case SpreedsheetItemModel::kTag:
    case SpreedsheetItemModel::kErrCode:
    case SpreedsheetItemModel::kTimestamp:
      return false;
    default:
      // A kind not listed above becomes sortable as soon as kHeaderCount covers it, so it also
      // needs a case in operator().
      return kind >= 0 && kind < SpreedsheetItemModel::kHeaderCount;
  }
}

const PclPointDetail& SortHelper::PointAt(int index) const {
  static const PclPointDetail kZero{};
  // The same zero point that data() falls back to, so an index outside the points sorts by the
  // values its cells show. The static lives on, which keeps the returned reference valid.
  return (points_ && index >= 0 && index < points_->size()) ? points_->at(index) : kZero;
}

bool SortHelper::operator()(int ia, int ib) const {
  // Calling every pair equal makes a stable sort leave the rows as they are. ErrCode and Timestamp
  // end here, since sort() does not turn them away itself.
  if (!IsSortable(kind_)) return false;
  const PclPointDetail& a = PointAt(ia);
  const PclPointDetail& b = PointAt(ib);
  switch (kind_) {
    case SpreedsheetItemModel::kSlotID: return ssm_less<uint8_t>(a.slot_id, b.slot_id, order_);
    case SpreedsheetItemModel::kLidarIdx: return ssm_less<uint8_t>(a.sensor_id, b.sensor_id, order_);
    case SpreedsheetItemModel::kTimestampType:
      return ssm_less<uint8_t>(a.timestamp_type, b.timestamp_type, order_);
    case SpreedsheetItemModel::kDataType: return ssm_less<uint8_t>(a.data_type, b.data_type, order_);
    case SpreedsheetItemModel::kX: return ssm_less_float(a.x, b.x, order_);
    case SpreedsheetItemModel::kY: return ssm_less_float(a.y, b.y, order_);
    case SpreedsheetItemModel::kZ: return ssm_less_float(a.z, b.z, order_);
    case SpreedsheetItemModel::kReflectivity: return ssm_less<uint8_t>(a.reflectivity, b.reflectivity, order_);
    // Raw coordinates compare as signed, so -5 comes before 3; as unsigned it would be 4294967291
    // and come last.
    case SpreedsheetItemModel::kOriX: return ssm_less<int32_t>(a.raw_x, b.raw_x, order_);
    case SpreedsheetItemModel::kOriY: return ssm_less<int32_t>(a.raw_y, b.raw_y, order_);
    case SpreedsheetItemModel::kOriZ: return ssm_less<int32_t>(a.raw_z, b.raw_z, order_);
    case SpreedsheetItemModel::kOriR: return ssm_less<uint32_t>(a.depth, b.depth, order_);
    case SpreedsheetItemModel::kOriTheta: return ssm_less<uint32_t>(a.theta, b.theta, order_);
    case SpreedsheetItemModel::kOriPhi: return ssm_less<uint32_t>(a.phi, b.phi, order_);
    case SpreedsheetItemModel::kIdx: return ssm_less<uint32_t>(uint32_t(a.index), uint32_t(b.index), order_);
    default: return false;
  }
}
