#pragma once
// Logging category of the SDK-protocol client.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcSdk, "tvk.sdk")
