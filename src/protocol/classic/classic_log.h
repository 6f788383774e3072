#pragma once
// Logging category of the classic-protocol client.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcClassic, "tvk.classic")
