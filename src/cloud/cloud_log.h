#pragma once
// Logging category of the cloud-control client: "tvk.cloud".
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcCloud, "tvk.cloud")
