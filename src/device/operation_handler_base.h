#pragma once
// What the command layers of a sensor and of a hub share: the SDK client and the owning device object, the
// acknowledgement flags, the local event-loop wait of a blocking request, and the decoding of an
// IP-configuration reply. GUI thread only.
#include <QEventLoop>
#include <QObject>
#include <cstdint>

#include "base/byte_order.h"
#include "base/device_defs.h"

class SdkLidar;

class OperationHandlerBase : public QObject {
  Q_OBJECT
 public:
  // A safety bound on a local wait; the SDK client reports every request well before it.
  static constexpr int kWaitBoundMs = 5000;

  int Reboot();
  // Asks for the firmware information without waiting; the answer is decoded when it comes.
  int GetFirmwareInfo();

  // Number of local waits running now (nested waits count each).
  int WaitDepth() const { return wait_depth_; }
  // Ends every running local wait at once; the waiting operations return -1.
  void AbortWaits();

  // An IP-configuration reply payload (mode, address, then mask and gateway) in wire form: only a 5- or
  // 13-byte reply counts, and a 5-byte one carries no mask and gateway. false otherwise.
  static bool DecodeIpReply(const uint8_t* reply, int len, LidarIpDetail& out);
  // The same reply applied to a device's numeric IP configuration: a 5-byte reply clears mask and gateway,
  // any length but 5 and 13 changes nothing. The address itself stays the one the device was reached at.
  static void ApplyIpReply(const uint8_t* reply, int len, LidarIpDetail& target);

 signals:
  void MsgLidarSampleAckRcvd();
  void MsgLidarPclTypeChanged();
  void MsgLidarGetInfoFinished();
  void MsgSetExternalParamFinished();
  void MsgGetExternalParamFinished();
  void MsgReadIpDetailFinished();
  void MsgApiAck(int type, int status, unsigned char* buf, int len);
  void MsgLidarLostHeartBeat();
  void MsgExceptionReceived();
  void MsgAbortWaits();

 public:
  // Acknowledgement flags, set by the dispatcher from the latest acknowledgement of each command.
  bool connect_ok_ = false;
  bool disconnect_ok_ = false;
  bool sample_ok_ = false;
  bool pcl_type_ok_ = false;
  bool external_set_ok_ = false;
  bool ip_read_ok_ = false;

 protected:
  // Neither the client nor the owner is owned.
  OperationHandlerBase(SdkLidar* client, QObject* owner);

  // Runs a local event loop until `finished` fires, the waits are aborted, the bound passes or this object
  // is destroyed. false when the wait did not end by `finished` or this object is gone (then no member may
  // be touched).
  template <typename Handler>
  bool WaitFor(void (Handler::*finished)()) {
    QEventLoop loop;
    connect(static_cast<Handler*>(this), finished, &loop, &QEventLoop::quit);
    return RunWait(loop);
  }
  // Delivers the acknowledgements already queued on the client (and, with `own_queue`, on this object), so
  // that a stale answer cannot end the wait of the request about to be sent. false when this object is gone
  // afterwards.
  bool DeliverQueuedAcksOf(bool own_queue);
  // Sends a new IP configuration (wire form) without waiting.
  int SendIpDetail(const LidarIpDetail& detail);
  // Records and announces the acknowledgement of a connect (1), sampling (4), coordinate-type (5) or
  // disconnect (6) request of command set 0; false for any other id.
  bool RecordLinkAck(uchar cmd_id, bool ok);

  // Little-endian fields of an answer.
  // Four wire-order octets as a number whose most significant byte is the first octet.
  static uint32_t OctetsToNumber(const uint8_t* p);

  SdkLidar* client_ = nullptr;
  QObject* owner_ = nullptr;

 private:
  bool RunWait(QEventLoop& loop);

  int wait_depth_ = 0;
};
