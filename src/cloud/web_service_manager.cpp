#include "web_service_manager.h"

#include "cloud_control_service_manager.h"

WebServiceManager::WebServiceManager() : QObject(nullptr) { Constructor(); }

// The cloud-control manager lives until the process ends; the core stops its thread at shut-down.
WebServiceManager::~WebServiceManager() = default;

void WebServiceManager::Constructor() { cloud_control_ = new CloudControlServiceManager; }
