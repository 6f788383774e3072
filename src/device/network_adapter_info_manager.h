#pragma once
// The host's usable IPv4 adapters, the user's selection among them, and the two address questions of
// connecting a device.
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

class NetworkAdapterInfoManager : public QObject {
  Q_OBJECT
 public:
  // One IPv4 address of one adapter.
  struct AdapterInfo {
    QString ip;            // dotted text
    uint32_t net_mask = 0;  // first octet most significant
    QString name;          // interface name
    int type = 1;
  };
  // One IPv4 entry of the system's address list (getifaddrs), numbers with the first octet most significant.
  struct LocalAddress {
    uint32_t ip = 0;
    uint32_t net_mask = 0;
  };

  explicit NetworkAdapterInfoManager(QObject* parent = nullptr);
  ~NetworkAdapterInfoManager() override = default;

  // Empties the list, selects index 0 and enumerates again; the host-address map stays.
  void RefreshAdapter();
  void GetAdapterList(QList<AdapterInfo>& out) const;
  // 1 and the selection changes when 0 <= index < number of adapters; -1 and no change otherwise.
  int SetEnableAdapterIndex(int index);
  int EnableAdapterIndex() const { return selected_index_; }
  // 1 with out = the selected adapter; -1 (out untouched) when the list is empty.
  int GetCurrentAdapterInfo(AdapterInfo& out) const;
  int GetAdapterInfo(AdapterInfo& out, int index) const;
  // The first IPv4 entry of the system's address list (all interfaces, loopback and down ones included) whose
  // subnet holds the device: its address goes to host_ip and the result is true; false and host_ip untouched
  // when there is none or the list cannot be read.
  bool FindLocalIP(uint32_t& device_ip, uint32_t& host_ip) const;
  static bool IsDeviceIpInAdapter(uint32_t adapter_ip, uint32_t device_ip, uint32_t net_mask);
  // Host address stored by the registry for a broadcast code; -1 when there is none.
  int GetHostIp(const QString& code) const;
  void SetHostIp(const QString& code, uint32_t host_ip) { host_ip_map_.insert(code, host_ip); }
  // 0 when two adapters have equal masks and addresses in the same subnet under that mask, else 1.
  int IsAdapterIpInSameNet() const;

  // The system's enumerations, used unless a subclass injects its own.
  static QList<AdapterInfo> EnumerateSystemAdapters();
  static bool ReadSystemAddressList(QVector<LocalAddress>& out);

 protected:
  using AdapterSource = std::function<QList<AdapterInfo>()>;
  using AddressSource = std::function<bool(QVector<LocalAddress>&)>;
  // For tests: enumeration and the address list come from the given sources.
  NetworkAdapterInfoManager(AdapterSource adapters, AddressSource addresses, QObject* parent = nullptr);

 private:
  void constructor();

  QList<AdapterInfo> adapters_;
  QMap<QString, uint32_t> host_ip_map_;
  int selected_index_ = 0;
  AdapterSource adapter_source_;
  AddressSource address_source_;
};
