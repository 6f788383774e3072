#pragma once
// The seam between a lidar device object and the classic-protocol client. A device object asks the
// registered factory for one link at construction; without a factory (or when it gives none) the device
// has no classic path and a classic connect fails.
//
// The classic client's adapter implements this interface around its LidarAPI:
//   SetHostAddress     -> LidarAPI::set_host_address(host)
//   SocketConnect      -> LidarAPI::Socket_connect(device ip, device port, host port in/out, command set 0x32,
//                         receiver type 13, receiver index 5 or as set); 1 or another non-negative value on success,
//                         negative on failure; host_port receives the port the client bound
//   SocketDisconnect   -> LidarAPI::Socket_disconnect
//   RegisterCallbackSignal -> LidarAPI::register_callback_signal(receiver, signal): the engine's
//                         acknowledgements are emitted, queued, through the receiver's signal
//                         "MsgApiAck(int,int,unsigned char*,int)"
//   Api                -> the LidarAPI itself (the firmware update sends its commands through it)
// The link is owned by the device object and deleted with it (its destructor ends its threads).
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class LidarAPI;

class ClassicLink {
 public:
  virtual ~ClassicLink() = default;
  virtual void SetHostAddress(const QString& host_ip) = 0;
  virtual int SocketConnect(const QString& device_ip, uint16_t device_port, uint16_t& host_port) = 0;
  virtual int SocketDisconnect() = 0;
  virtual void RegisterCallbackSignal(QObject* receiver, const char* signal) = 0;
  // Receiver index of the connect (5 a sensor, the default; 6 a hub). Before SocketConnect.
  virtual void SetReceiverIndex(uint8_t index) { (void)index; }
  // The classic client behind the link, for the firmware update's classic commands; null when there is none.
  virtual LidarAPI* Api() const { return nullptr; }
};

using ClassicLinkFactory = std::function<ClassicLink*()>;

// Installs the factory every later device object uses (an empty function removes it). GUI thread.
void SetClassicLinkFactory(ClassicLinkFactory factory);
// A new link from the installed factory, or null when there is none.
ClassicLink* CreateClassicLink();
// Whether a factory is installed (the registry installs the classic client's own, classic_link_lidarapi.h,
// when none is).
bool HasClassicLinkFactory();
