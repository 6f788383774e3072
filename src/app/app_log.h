#pragma once
// The application layer's logging category.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcApp, "tvk.app")
