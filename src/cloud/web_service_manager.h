#pragma once
#include <QObject>

class CloudControlServiceManager;

// The web-service holder that the core creates among its long-lived managers: it creates the cloud-control
// manager, which makes and starts its own worker thread.
class WebServiceManager : public QObject {
  Q_OBJECT
 public:
  WebServiceManager();
  ~WebServiceManager() override;
  WebServiceManager(const WebServiceManager&) = delete;
  WebServiceManager& operator=(const WebServiceManager&) = delete;

  CloudControlServiceManager* CloudControl() const { return cloud_control_; }

 private:
  void Constructor();

  CloudControlServiceManager* cloud_control_ = nullptr;
};
