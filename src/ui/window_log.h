#pragma once
// Logging category of the windows: "tvk.ui".
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcUi, "tvk.ui")
