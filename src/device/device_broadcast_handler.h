#pragma once
// The two broadcast listeners of device discovery. Both live on the discovery thread (see DeviceProber),
// collect the broadcasts of the current probe window keyed by broadcast code and hand them over with
// GetProbeResult.
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/device_defs.h"
#include "broadcast_parser.h"

class QTimer;
class QUdpSocket;

// What both listeners share: the socket, its binding, the read pass and the window map.
class BroadcastListenerBase : public QObject {
  Q_OBJECT
 public:
  // Largest datagram the read pass parses; larger ones are read off the socket and dropped.
  static constexpr int kReadBufferSize = 1024;
  // A read pass comes at most this often: datagrams that arrive sooner wait in the socket for the next one, so
  // a stream of datagrams (junk on the network) wakes the discovery thread some fifty times a second rather
  // than for each. A device is listed after its first broadcast in a 1500 ms window, so nothing is late.
  static constexpr int kPassIntervalMs = 20;

  ~BroadcastListenerBase() override;

  // Parses one datagram into the window map (first broadcast of each code in a window wins).
  // Returns the number of broadcasts taken, -1 for a negative length.
  virtual int GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t sender_port) = 0;

  // Replaces `out` with the window map and empties the window map.
  void GetProbeResult(QMap<QString, DeviceProbeDetail>& out);
  bool IsBound() const { return socket_ != nullptr; }
  uint16_t ListenPort() const { return port_; }

 public slots:
  // (Re)create the socket and bind it to every IPv4 address of the host at the listener's port.
  void MsgInitProbeHandle();
  void MsgRefreshProbeHandle() { MsgInitProbeHandle(); }

 protected:
  // `shortest`: the length of one broadcast; a shorter datagram cannot hold one and is not parsed.
  BroadcastListenerBase(uint16_t port, int shortest);
  // Inserts a record unless its code is already in the window; the caller holds window_mutex_.
  void InsertFirst(const DeviceProbeDetail& detail);
  // One read pass over every pending datagram.
  void ReadPendingDatagrams();
  virtual void ReadPassFinished() {}
  // Takes every broadcast `extract` finds in a datagram into the window, each made into a record by
  // `make`: the body of GetSnFromData.
  using FrameExtractor = int (*)(const uint8_t* data, int length, int& pos, device_broadcast::Broadcast& out);
  int TakeBroadcasts(const uint8_t* data, int length, FrameExtractor extract,
                     const std::function<DeviceProbeDetail(const device_broadcast::Broadcast&)>& make);

  QUdpSocket* socket_ = nullptr;
  // A standard mutex rather than QMutex: its locking is visible to the thread sanitizer.
  std::mutex window_mutex_;
  QMap<QString, DeviceProbeDetail> window_map_;

 private slots:
  // A read pass now, or when kPassIntervalMs have passed since the last one.
  void ProbeSockReadyRead();
  void DeferredPass();

 private:
  void CloseSocket();
  uint16_t port_;
  int shortest_;
  QTimer* pass_timer_ = nullptr;  // the deferred pass (discovery thread)
  QElapsedTimer last_pass_;
};

// SDK broadcasts on UDP port 55000.
class DeviceBroadcastHandler : public BroadcastListenerBase {
  Q_OBJECT
 public:
  explicit DeviceBroadcastHandler(uint16_t port = device_broadcast::kSdkBroadcastPort);

  int GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t sender_port) override;
  // Next broadcast in data[pos, length): 1 with `out` filled and pos past the frame, 0 (pos = length) when none.
  static int GetSnFromFrame(const uint8_t* data, int length, int& pos, device_broadcast::Broadcast& out) {
    return device_broadcast::ExtractSdkBroadcast(data, length, pos, out);
  }
  static int FindFrameHead(const uint8_t* data, int length) { return device_broadcast::FindFrameHead(data, length); }

 signals:
  // End of every read pass.
  void MsgNewLidarCome();

 protected:
  void ReadPassFinished() override { emit MsgNewLidarCome(); }
};

// Classic broadcasts on UDP port 50000.
class DeviceV1BroadcastHandler : public BroadcastListenerBase {
  Q_OBJECT
 public:
  explicit DeviceV1BroadcastHandler(uint16_t port = device_broadcast::kV1BroadcastPort);

  // The sender port is not used: a classic broadcast carries the device's port.
  int GetSnFromData(const uint8_t* data, int length, uint32_t sender_ip, uint16_t sender_port) override;
  static int GetSnFromFrame(const uint8_t* data, int length, int& pos, device_broadcast::Broadcast& out) {
    return device_broadcast::ExtractV1Broadcast(data, length, pos, out);
  }
  // Every position is tried as a frame start.
  static int FindV1Sof(const uint8_t*, int) { return 0; }
};
