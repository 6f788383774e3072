/*
 * Carries the ClassicLink interface over to one LidarAPI client, created with the link and deleted
 * with it. Connecting adds the fixed command set and receiver type, and the receiver index as last
 * set.
 */
#include "classic_link_lidarapi.h"

#include "protocol/classic/lidarapi.h"

LidarApiClassicLink::LidarApiClassicLink(uint8_t receiver_index)
    : api_(new LidarAPI()), receiver_index_(receiver_index) {}

LidarApiClassicLink::~LidarApiClassicLink() {
  delete api_;  // ends the engine's and the workers' threads
  api_ = nullptr;
}

void LidarApiClassicLink::SetHostAddress(const QString& host_ip) { api_->set_host_address(host_ip); }

int LidarApiClassicLink::SocketConnect(const QString& device_ip, uint16_t device_port, uint16_t& host_port) {
  unsigned short port = host_port;
  const int r = api_->Socket_connect(device_ip, device_port, port, kCommandSet, kReceiverType, receiver_index_);
  // Copied back whatever the result, so the caller's port is overwritten on a failed connect too.
  host_port = port;
  return r;
}

int LidarApiClassicLink::SocketDisconnect() { return api_->Socket_disconnect(); }

void LidarApiClassicLink::RegisterCallbackSignal(QObject* receiver, const char* signal) {
  api_->register_callback_signal(receiver, signal);
}

bool InstallDefaultClassicLinkFactory() {
  // A factory already in place wins, so a second call changes nothing and returns false.
  if (HasClassicLinkFactory()) return false;
  SetClassicLinkFactory([]() -> ClassicLink* { return new LidarApiClassicLink(); });
  return true;
}
