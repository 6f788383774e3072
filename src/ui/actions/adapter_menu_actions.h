#pragma once
// The Network Adapter menu: one checkable entry per IPv4 address of every adapter that is up, the chosen one
// checked; choosing one rebinds discovery to it; "Refresh Adapter    " lists the adapters again.
#include <QList>
#include <QObject>

class DeviceManager;
class NetworkAdapterInfoManager;
class QAction;
class QActionGroup;
class QMenu;

class AdapterMenuActions : public QObject {
  Q_OBJECT
 public:
  // Fills `menu` below `refresh` (already in it, with a separator after it).
  AdapterMenuActions(QMenu* menu, QAction* refresh, NetworkAdapterInfoManager* adapters, DeviceManager* devices,
                     QObject* parent);

  QList<QAction*> AdapterActions() const { return adapter_actions_; }

 public slots:
  // Enables the adapter of `action`; an action not in the list changes nothing.
  void ChooseAdapter(QAction* action);
  void Refresh();

 private:
  void FillMenu();
  void RefreshHostIp();

  QMenu* menu_;
  NetworkAdapterInfoManager* adapters_;
  DeviceManager* devices_;
  QActionGroup* group_;
  QList<QAction*> adapter_actions_;
};
