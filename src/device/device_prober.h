#pragma once
// Device discovery: owns the discovery thread with both broadcast listeners and, every 1500 ms on the GUI
// thread, replaces the probe map with what the listeners heard in the window just ended.
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>
#include <mutex>

#include "base/device_defs.h"
#include "base/worker_qthread.h"
#include "base/timed_lock.h"

class QThread;
class QTimer;
class DeviceBroadcastHandler;
class DeviceV1BroadcastHandler;

class DeviceProber : public QObject {
  Q_OBJECT
 public:
  static constexpr int kProbeIntervalMs = 1500;
  static constexpr int kLockWaitMs = 50;

  explicit DeviceProber(QObject* parent = nullptr);
  ~DeviceProber() override;

  // The public operations may be called from any thread; each tries the probe-map lock for up to 50 ms.
  // 1 with `detail` = the record of `code`; -1 (detail untouched) when absent or the lock is busy.
  int GetProbeDeviceDetail(const QString& code, DeviceProbeDetail& detail);
  // `list` = every code of the probe map in ascending order; untouched when the lock is busy.
  void GetProbeDeviceList(QVector<QString>& list);
  void ClearProbeList();
  // Makes both listeners rebind their sockets on the discovery thread and empties the probe map.
  void RefreshHostIp();
  int AddDeviceToConnectedList(const QString& code);
  // The probe window (1500 ms unless changed); for tests and tools that need quicker rediscovery.
  void SetProbeInterval(int ms);

  // The merge of one probe tick: `probe` becomes the SDK window's records plus the classic window's records
  // whose codes the SDK window does not hold.
  static void MergeProbeWindows(QMap<QString, DeviceProbeDetail>& probe, const QMap<QString, DeviceProbeDetail>& sdk,
                                const QMap<QString, DeviceProbeDetail>& v1);

 signals:
  void MsgInitProbe();
  void MsgRefreshProbe();
  // After every completed merge, on the GUI thread.
  void MsgProbeUpdate();

 private slots:
  void ProbeTimerTimeoutHandle();

 protected:
  // Guards the probe map; always taken through TryLockProbeMap (up to 50 ms). A standard mutex polled with
  // try_lock: its locking is visible to the thread sanitizer, unlike QMutex's or a timed mutex's clock wait.
  std::mutex probe_mutex_;

  // Replaces the probe map with the given records and keeps it so: later probe ticks still emit
  // MsgProbeUpdate but no longer replace the map. For tests that need records no network can produce
  // (two devices at one address, other subnets, unsupported kinds).
  void SetFixedProbeRecords(const QMap<QString, DeviceProbeDetail>& records);

 private:
  void Constructor();
  bool TryLockProbeMap();

  QTimer* probe_timer_ = nullptr;
  // The discovery thread; its end (and the listeners' deletion on it) is ordered after this thread's last use of
  // them, visibly to the thread sanitizer.
  WorkerQThread probe_thread_;
  DeviceBroadcastHandler* sdk_handler_ = nullptr;
  DeviceV1BroadcastHandler* v1_handler_ = nullptr;
  QMap<QString, DeviceProbeDetail> probe_map_;
  QVector<QString> connected_list_;
  bool fixed_records_ = false;
};
