/*
 * Lets a request block its caller while the GUI thread keeps handling events: WaitFor ties a
 * finishing signal to a local event loop, and RunWait adds the other ways out of it.
 * Acknowledgements recorded by RecordLinkAck set a flag and, for two commands, emit a signal that
 * can end such a wait. The remaining methods send requests through the client and translate IP
 * replies, either as raw wire bytes or as numbers.
 */
#include "operation_handler_base.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <cstring>

#include "base/soft_check.h"
#include "device_log.h"
#include "protocol/sdk/sdk_commands.h"
#include "protocol/sdk/sdk_lidar.h"

OperationHandlerBase::OperationHandlerBase(SdkLidar* client, QObject* owner)
    : QObject(nullptr), client_(client), owner_(owner) {}

int OperationHandlerBase::Reboot() { return client_ ? client_->Reboot() : -1; }

int OperationHandlerBase::GetFirmwareInfo() {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  QString scratch;
  return client_->GetFirmwareInfo(scratch, false);
}

void OperationHandlerBase::AbortWaits() {
  if (wait_depth_ > 0) emit MsgAbortWaits();
}

bool OperationHandlerBase::RunWait(QEventLoop& loop) {
  QPointer<OperationHandlerBase> self(this);
  bool aborted = false;
  connect(this, &OperationHandlerBase::MsgAbortWaits, &loop, [&aborted, &loop]() {
    aborted = true;
    loop.quit();
  });
  // Destruction quits the loop without setting `aborted`; the null check after exec() turns it
  // into false before wait_depth_ is touched.
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer bound;
  bound.setSingleShot(true);
  connect(&bound, &QTimer::timeout, &loop, [&aborted, &loop]() {
    aborted = true;
    loop.quit();
  });
  bound.start(kWaitBoundMs);
  ++wait_depth_;
  loop.exec();
  if (self.isNull()) return false;
  --wait_depth_;
  return !aborted;
}

bool OperationHandlerBase::DeliverQueuedAcksOf(bool own_queue) {
  // The client relays its engine's acknowledgements as queued calls on itself.
  if (client_ == nullptr) return true;
  QPointer<OperationHandlerBase> self(this);
  QCoreApplication::sendPostedEvents(client_, QEvent::MetaCall);
  // Handlers run by the first delivery may delete this object, hence the check; they may also
  // queue calls on it, so its own queue comes second.
  if (own_queue && !self.isNull()) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  return !self.isNull();
}

int OperationHandlerBase::SendIpDetail(const LidarIpDetail& d) {
  if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
  uchar ip[4], mask[4], gateway[4];
  std::memcpy(ip, &d.ip, 4);
  std::memcpy(mask, &d.net_mask, 4);
  std::memcpy(gateway, &d.gateway, 4);
  return client_->SetIpDetail(uchar(d.ip_mode), ip, mask, gateway);
}

bool OperationHandlerBase::DecodeIpReply(const uint8_t* reply, int len, LidarIpDetail& out) {
  if (reply == nullptr || (len != 5 && len != 13)) return false;
  LidarIpDetail d;
  d.ip_mode = reply[0];
  std::memcpy(&d.ip, reply + 1, 4);
  if (len == 13) {
    std::memcpy(&d.net_mask, reply + 5, 4);
    std::memcpy(&d.gateway, reply + 9, 4);
  }
  out = d;
  return true;
}

// Unlike DecodeIpReply, which copies raw octets, this stores numbers: mask octets 255, 255, 255, 0
// become 0xFFFFFF00. Octets 1 to 4 hold the address and are skipped.
void OperationHandlerBase::ApplyIpReply(const uint8_t* reply, int len, LidarIpDetail& target) {
  if (len == 5) {
    target.ip_mode = reply[0];
    target.net_mask = 0;
    target.gateway = 0;
  } else if (len == 13) {
    target.ip_mode = reply[0];
    target.net_mask = OctetsToNumber(reply + 5);
    target.gateway = OctetsToNumber(reply + 9);
  }
}

bool OperationHandlerBase::RecordLinkAck(uchar cmd_id, bool ok) {
  switch (cmd_id) {
    case sdk_cmd::kHandshake.id:
      connect_ok_ = ok;
      return true;
    case sdk_cmd::kSampleStatus.id:
      // The flag is stored before the signal goes out, so a wait ended by the signal reads the new
      // result.
      sample_ok_ = ok;
      emit MsgLidarSampleAckRcvd();
      return true;
    case sdk_cmd::kPclType.id:
      pcl_type_ok_ = ok;
      emit MsgLidarPclTypeChanged();
      return true;
    case sdk_cmd::kDisconnect.id:
      disconnect_ok_ = ok;
      return true;
    default:
      return false;
  }
}

uint32_t OperationHandlerBase::OctetsToNumber(const uint8_t* p) {
  return QHostAddress(QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3])).toIPv4Address();
}
