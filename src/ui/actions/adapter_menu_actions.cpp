/*
 * Fills the menu from the adapter manager and passes a choice back to it as an index. An entry's
 * place in adapter_actions_ is the adapter's index in the manager, so both lists must keep the
 * same order. A choice or a refresh first sets the manager's index and then has the prober refresh
 * its host address.
 */
#include "adapter_menu_actions.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "device/device_manager.h"
#include "device/device_prober.h"
#include "device/network_adapter_info_manager.h"

AdapterMenuActions::AdapterMenuActions(QMenu* menu, QAction* refresh, NetworkAdapterInfoManager* adapters,
                                       DeviceManager* devices, QObject* parent)
    : QObject(parent), menu_(menu), adapters_(adapters), devices_(devices), group_(new QActionGroup(this)) {
  connect(refresh, &QAction::triggered, this, &AdapterMenuActions::Refresh);
  FillMenu();
}

void AdapterMenuActions::FillMenu() {
  if (!adapters_) return;
  QList<NetworkAdapterInfoManager::AdapterInfo> list;
  adapters_->GetAdapterList(list);
  for (const NetworkAdapterInfoManager::AdapterInfo& info : list) {
    auto* action = new QAction(QStringLiteral("%1 (%2)").arg(info.ip, info.name), menu_);
    connect(action, &QAction::triggered, this, [this, action] { ChooseAdapter(action); });
    adapter_actions_.append(action);
    menu_->addAction(action);
    action->setCheckable(true);
    group_->addAction(action);
  }
  group_->setExclusive(true);
  const int selected = adapters_->EnableAdapterIndex();
  // An index outside the list checks nothing: with three entries, -1 and 3 are both skipped.
  // setChecked does not emit triggered, so ChooseAdapter is not run from here.
  if (selected >= 0 && selected < adapter_actions_.size()) adapter_actions_[selected]->setChecked(true);
}

void AdapterMenuActions::RefreshHostIp() {
  if (devices_ && devices_->prober_) devices_->prober_->RefreshHostIp();
}

void AdapterMenuActions::ChooseAdapter(QAction* action) {
  const int index = adapter_actions_.indexOf(action);
  if (index < 0) return;
  if (adapters_) adapters_->SetEnableAdapterIndex(index);
  RefreshHostIp();
}

void AdapterMenuActions::Refresh() {
  // Deleting an action also takes it out of the menu. The refresh action is not in this list, so
  // it survives its own signal.
  for (QAction* action : adapter_actions_) {
    group_->removeAction(action);
    delete action;
  }
  adapter_actions_.clear();
  if (adapters_) {
    adapters_->RefreshAdapter();
    adapters_->SetEnableAdapterIndex(0);
  }
  FillMenu();
  RefreshHostIp();
}
