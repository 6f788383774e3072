#pragma once
// Logging category of the firmware update.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcFirmware, "tvk.firmware")
