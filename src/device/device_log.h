#pragma once
// Logging categories of device management: "tvk.device", and "tvk.device.hub" for the hub's answers.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcDevice, "tvk.device")
TVK_LOGGING_CATEGORY(lcDeviceHub, "tvk.device.hub")
