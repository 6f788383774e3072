/*
 * Keeps a snapshot of the host's IPv4 adapter entries and answers whether addresses share a
 * subnet. The snapshot comes from adapter_source_ at construction and again in RefreshAdapter; the
 * selection, lookup and conflict methods read only that copy. FindLocalIP instead asks
 * address_source_ anew at each call, so it also notices addresses that appeared after the last
 * refresh. Both system sources deliver masks with the first octet most significant, which lets the
 * subnet tests work with plain integer operations.
 */
#include "network_adapter_info_manager.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QNetworkAddressEntry>
#include "base/soft_check.h"
#include "device_log.h"
#include <QNetworkInterface>

NetworkAdapterInfoManager::NetworkAdapterInfoManager(QObject* parent)
    : NetworkAdapterInfoManager(&NetworkAdapterInfoManager::EnumerateSystemAdapters,
                                &NetworkAdapterInfoManager::ReadSystemAddressList, parent) {}

NetworkAdapterInfoManager::NetworkAdapterInfoManager(AdapterSource adapters, AddressSource addresses,
                                                     QObject* parent)
    : QObject(parent), adapter_source_(std::move(adapters)), address_source_(std::move(addresses)) {
  constructor();
}

void NetworkAdapterInfoManager::constructor() {
  // Appends to the list, so RefreshAdapter has to clear it first or the adapters would show twice.
  // An empty source leaves the list as it is.
  if (adapter_source_) adapters_.append(adapter_source_());
}

QList<NetworkAdapterInfoManager::AdapterInfo> NetworkAdapterInfoManager::EnumerateSystemAdapters() {
  QList<AdapterInfo> list;
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    const auto flags = iface.flags();
    if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
    const auto entries = iface.addressEntries();
    // An interface with two IPv4 addresses yields two entries of the same name;
    // IsAdapterIpInSameNet relies on the name to tell them from two adapters.
    for (const QNetworkAddressEntry& entry : entries) {
      if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      AdapterInfo info;
      info.ip = entry.ip().toString();
      info.net_mask = entry.netmask().toIPv4Address();
      info.name = iface.name();
      info.type = 1;
      list.append(info);
    }
  }
  return list;
}

bool NetworkAdapterInfoManager::ReadSystemAddressList(QVector<LocalAddress>& out) {
  out.clear();
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs reports an interface without an address with a null ifa_addr, so the pointer is
    // tested before the family.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    if (ip == 0) continue;
    // An entry without a mask cannot tell its subnet; it is skipped rather than read through a null pointer.
    if (!it->ifa_netmask || it->ifa_netmask->sa_family != AF_INET) continue;
    const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    out.append({ip, mask});
  }
  freeifaddrs(list);
  return !out.isEmpty();
}

void NetworkAdapterInfoManager::RefreshAdapter() {
  adapters_.clear();
  // The old index could point past the end of the new list or at another adapter.
  selected_index_ = 0;
  constructor();
}

void NetworkAdapterInfoManager::GetAdapterList(QList<AdapterInfo>& out) const { out = adapters_; }

int NetworkAdapterInfoManager::SetEnableAdapterIndex(int index) {
  if (TVK_FAIL_IF(index < 0 || index >= adapters_.size(), lcDevice, "no adapter at this index")) return -1;
  selected_index_ = index;
  return 1;
}

int NetworkAdapterInfoManager::GetCurrentAdapterInfo(AdapterInfo& out) const {
  if (TVK_FAIL_IF(adapters_.isEmpty(), lcDevice, "adapters is empty")) return -1;
  // The selection is reset to 0 with every new list, so it always lies inside the list.
  out = adapters_.at(qBound(0, selected_index_, adapters_.size() - 1));
  return 1;
}

int NetworkAdapterInfoManager::GetAdapterInfo(AdapterInfo& out, int index) const {
  if (TVK_FAIL_IF(index < 0 || index >= adapters_.size(), lcDevice, "no adapter at this index")) return -1;
  out = adapters_.at(index);
  return 1;
}

bool NetworkAdapterInfoManager::FindLocalIP(uint32_t& device_ip, uint32_t& host_ip) const {
  QVector<LocalAddress> list;
  if (!address_source_ || !address_source_(list) || list.isEmpty()) return false;
  for (const LocalAddress& a : list) {
    if (a.ip == 0) continue;
    if (((a.ip ^ device_ip) & a.net_mask) == 0) {
      host_ip = a.ip;
      return true;
    }
  }
  return false;
}

bool NetworkAdapterInfoManager::IsDeviceIpInAdapter(uint32_t adapter_ip, uint32_t device_ip, uint32_t net_mask) {
  return (adapter_ip & net_mask) == (device_ip & net_mask);
}

int NetworkAdapterInfoManager::GetHostIp(const QString& code) const {
  const auto it = host_ip_map_.constFind(code);
  if (TVK_FAIL_IF(it == host_ip_map_.constEnd(), lcDevice, "no host address for this device")) return -1;
  // Values with the top bit set turn negative, 0xC0A80105 becoming -1062731515, so callers have to
  // compare with -1 instead of testing the sign.
  return int(it.value());
}

int NetworkAdapterInfoManager::IsAdapterIpInSameNet() const {
  // Compares every pair of entries of different interfaces: two addresses of one interface in one subnet
  // are normal and not a conflict between adapters.
  for (int i = 0; i < adapters_.size(); ++i) {
    for (int j = i + 1; j < adapters_.size(); ++j) {
      const AdapterInfo& a = adapters_.at(i);
      const AdapterInfo& b = adapters_.at(j);
      if (a.name == b.name || a.net_mask != b.net_mask) continue;
      if (IsDeviceIpInAdapter(QHostAddress(a.ip).toIPv4Address(), QHostAddress(b.ip).toIPv4Address(), a.net_mask))
        return 0;
    }
  }
  return 1;
}
