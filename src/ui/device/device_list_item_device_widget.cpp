#include "device_list_item_device_widget.h"

#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QTreeWidgetItem>

#include "device_base.h"
#include "device_list_item_lidar_widget.h"
#include "device_manager.h"
#include "device_prober.h"
#include "network_adapter_info_manager.h"
#include "pcl_saver.h"
#include "viewer_core.h"

DeviceListItemDeviceWidget::DeviceListItemDeviceWidget(QString device_id, QTreeWidgetItem* item)
    : QWidget(nullptr), device_id_(std::move(device_id)), item_(item) {}

DeviceManager* DeviceListItemDeviceWidget::RowRegistry() {
  ViewerCore* core = ViewerCore::Instance();
  return core ? core->device_manager_ : nullptr;
}

void DeviceListItemDeviceWidget::ConnectErrorDetails(const QString& device_id, int error, QString& device_ip,
                                                     QString& viewer_ip, QStringList& conflicts) {
  DeviceManager* manager = RowRegistry();
  if (error == 4 && manager != nullptr && manager->prober_ != nullptr) {
    DeviceProbeDetail detail;
    if (manager->prober_->GetProbeDeviceDetail(device_id, detail) >= 1) {
      device_ip = QHostAddress(static_cast<quint32>(detail.ip)).toString();
      NetworkAdapterInfoManager::AdapterInfo info;
      ViewerCore* core = ViewerCore::Instance();
      if (core->adapter_manager_ != nullptr) core->adapter_manager_->GetCurrentAdapterInfo(info);
      viewer_ip = info.ip;
    }
  } else if (error == 6 && manager != nullptr) {
    manager->GetIpConflictDeviceList(device_id, conflicts);
  }
}

void DeviceListItemDeviceWidget::SetUpRowParts(const RowParts& parts) {
  parts_ = parts;
  parts_.eye_box->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleEyeBox));
  parts_.connect_switch->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleConnectSwitch));
  parts_.more->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleMoreArrow));
  parts_.less->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleLessArrow));
  parts_.property->hide();
  parts_.device_id->setText(device_id_);
  parts_.eye_box->setChecked(true);
  parts_.error_code->installEventFilter(this);
  parts_.eye_box->setEnabled(false);
  ViewerCore* core = ViewerCore::Instance();
  if (core != nullptr && core->saver_ != nullptr) {
    QCheckBox* eye_box = parts_.eye_box;
    connect(core->saver_, &PclSaver::MsgRecordStatusChanged, eye_box,
            [eye_box](bool recording) { eye_box->setEnabled(!recording); });
  }
}

void DeviceListItemDeviceWidget::RestoreSwitch(bool checked) {
  const QSignalBlocker blocker(parts_.connect_switch);
  parts_.connect_switch->setChecked(checked);
}

void DeviceListItemDeviceWidget::ShowStateOnStrip(int device_state, int work_state, uint32_t status_word,
                                                  QString (*tooltip)(uint32_t)) {
  if (device_state < 0 || device_state > kDeviceStatusHeartbeatLost) return;
  const auto v = DeviceListItemLidarWidget::StateViewFor(device_state, work_state, status_word);
  if (v.change_text) parts_.status_info->setText(v.text);
  if (v.style != nullptr) parts_.device_id->setStyleSheet(QLatin1String(v.style));
  if (v.show_error_code) {
    parts_.error_code->setText(v.error_code);
    parts_.error_code->show();
    error_code_tooltip_ = tooltip(status_word);
  } else {
    parts_.error_code->hide();
  }
  if (v.heartbeat_lost) heartbeat_connected_ = false;
}

void DeviceListItemDeviceWidget::ShowProtocolException(const DeviceBase* device) {
  if (device == nullptr || device->protocol_type_ != kDeviceProtocolClassic) return;
  parts_.device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleRed));
  parts_.status_info->setText(QStringLiteral("Firmware exception, please upgrade firmware!"));
  parts_.error_code->hide();
}

void DeviceListItemDeviceWidget::ClearStrip() {
  parts_.device_id->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleClear));
  parts_.status_info->clear();
  parts_.error_code->hide();
}

bool DeviceListItemDeviceWidget::eventFilter(QObject* obj, QEvent* obj_event) {
  if (obj != nullptr && obj == parts_.error_code) {
    if (obj_event->type() == QEvent::Enter)
      QToolTip::showText(QCursor::pos(), error_code_tooltip_);
    else if (obj_event->type() == QEvent::Leave)
      QToolTip::showText(QCursor::pos(), QString());
  }
  return QWidget::eventFilter(obj, obj_event);
}

bool DeviceListItemDeviceWidget::UnfoldRow() {
  if (!parts_.property->isHidden()) return false;
  parts_.property->show();
  const QSize size(width(), DeviceListItemLidarWidget::kUnfoldedHeight);
  if (item_ != nullptr) item_->setData(0, Qt::SizeHintRole, size);
  resize(size);
  parts_.more->setFlat(true);
  parts_.more->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleMoreHidden));
  return true;
}

bool DeviceListItemDeviceWidget::FoldRow() {
  if (parts_.property->isHidden()) return false;
  parts_.property->hide();
  const QSize size(width(), DeviceListItemLidarWidget::kFoldedHeight);
  if (item_ != nullptr) item_->setData(0, Qt::SizeHintRole, size);
  resize(size);
  parts_.more->setStyleSheet(QLatin1String(DeviceListItemLidarWidget::kStyleMoreArrow));
  return true;
}
