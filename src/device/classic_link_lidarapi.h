#pragma once
// The classic link of a device object, carried by the classic-protocol client (LidarAPI). Each link owns
// one client, whose engine and transport workers run on threads of their own from construction; deleting
// the link ends them.
//
// InstallDefaultClassicLinkFactory() makes every later device object get such a link, unless a factory has
// been installed already (tests install their own). The device registry calls it when it is created.
#include <cstdint>

#include "classic_link.h"

class LidarAPI;

class LidarApiClassicLink : public ClassicLink {
 public:
  // Receiver of the link's frames: type 13 with index 5 for a sensor, index 6 for a hub.
  static constexpr uint8_t kCommandSet = 0x32;
  static constexpr uint8_t kReceiverType = 13;
  static constexpr uint8_t kSensorReceiverIndex = 5;
  static constexpr uint8_t kHubReceiverIndex = 6;

  explicit LidarApiClassicLink(uint8_t receiver_index = kSensorReceiverIndex);
  ~LidarApiClassicLink() override;
  LidarApiClassicLink(const LidarApiClassicLink&) = delete;
  LidarApiClassicLink& operator=(const LidarApiClassicLink&) = delete;

  void SetHostAddress(const QString& host_ip) override;
  // 1 once the device confirmed the connect, -1 otherwise (host_port then 0).
  int SocketConnect(const QString& device_ip, uint16_t device_port, uint16_t& host_port) override;
  int SocketDisconnect() override;
  void RegisterCallbackSignal(QObject* receiver, const char* signal) override;
  void SetReceiverIndex(uint8_t index) override { receiver_index_ = index; }

  // The client itself, for the firmware update of a classic-protocol device.
  LidarAPI* Api() const override { return api_; }

 private:
  LidarAPI* api_ = nullptr;
  uint8_t receiver_index_;
};

// Installs a factory of sensor links (LidarApiClassicLink with receiver index 5) when none is installed.
// True when it installed one. GUI thread.
bool InstallDefaultClassicLinkFactory();
