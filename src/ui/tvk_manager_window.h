#pragma once
// The recording-device tree: while a recording plays, lists its recorded devices (hubs with their sensors,
// groups of sensor heads that belong together, directly connected sensors), each row with its serial
// number, its device type and an eye that shows or hides the row's points. GUI thread only.

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "compute/pcl_point_detail.h"
#include "base/device_defs.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class PclSaver;
class PlayModeState;
class ZubPlayer;

// What the tree and its rows use of the recording player.
struct TvkPlayerAccess {
  std::function<void(QList<Tvk11DeviceInfo>&)> device_list;
  std::function<void(int index, bool visible)> set_visible;
  std::function<bool()> is_playing;
  std::function<void()> recompute;
  // The access to `player` (null: no recorded devices, never playing).
  static std::shared_ptr<TvkPlayerAccess> FromPlayer(ZubPlayer* player);
};

class TvkDeviceItemWidget : public QWidget {
  Q_OBJECT
 public:
  // `player` shows and hides the row's points; while `saver` (may be null) records, the eye is disabled.
  TvkDeviceItemWidget(QString serial, LidarType type, std::shared_ptr<TvkPlayerAccess> player, PclSaver* saver);

  // Device-type text of the type label (empty for types without one).
  static QString TypeText(int type);

  void SetLidarIndex(int index) { device_index_ = index; }
  int LidarIndex() const { return device_index_; }
  void SetLidarType(LidarType type);
  LidarType Type() const { return device_type_; }
  QString Serial() const { return serial_; }
  void SetPclVisible(bool visible);
  void AddChild(QString key, TvkDeviceItemWidget* row);
  const QMap<QString, TvkDeviceItemWidget*>& Children() const { return children_; }
  QCheckBox* ShowCheckBox() const { return checkbox_show_pcl_; }
  QLabel* IdLabel() const { return label_device_id_; }
  QLabel* TypeLabel() const { return label_device_type_; }

 private slots:
  void MsgRecordStatusChangedHandle(bool value);
  void on_checkBox_is_show_pcl_clicked();

 private:
  void Constructor();
  void UiInit();

  QVBoxLayout* vertical_layout_ = nullptr;
  QHBoxLayout* horizontal_layout_ = nullptr;
  QCheckBox* checkbox_show_pcl_ = nullptr;
  QLabel* label_device_id_ = nullptr;
  QLabel* label_device_type_ = nullptr;
  QString serial_;
  QMap<QString, TvkDeviceItemWidget*> children_;  // not owned
  int device_index_ = 0;
  LidarType device_type_;
  std::shared_ptr<TvkPlayerAccess> player_;
};

class TvkManagerWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `access` reads and drives the recording player; `player` reports when a recording's frame list is complete,
  // `saver` when recording starts and stops, `play_mode` when something else feeds the display. The last three
  // may be null.
  TvkManagerWindow(std::shared_ptr<TvkPlayerAccess> access, ZubPlayer* player, PclSaver* saver,
                   const PlayModeState* play_mode);
  ~TvkManagerWindow() override;

  void ClearTvkDevice();
  void UpdateTvkDevice();
  QSize sizeHint() const override;

  QTreeWidget* Tree() const { return tree_; }
  QLabel* InfoLabel() const { return label_info_; }
  // The row widget of a tree item (null when none).
  TvkDeviceItemWidget* RowOf(QTreeWidgetItem* item) const;

 private slots:
  void MsgTvkInitPercentHandle(int percent);
  void MsgPclPlayModeChangedHandle(int mode);

 private:
  void Constructor();
  void UiInit();
  // A new tree item under `parent` (top level when null) showing `row`.
  QTreeWidgetItem* AddRowItem(QTreeWidgetItem* parent, TvkDeviceItemWidget* row);

  QWidget* central_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QLabel* label_info_ = nullptr;
  std::shared_ptr<TvkPlayerAccess> player_;
  PclSaver* const saver_;
};
