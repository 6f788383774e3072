#pragma once
// Logging category of the point pipeline.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcCompute, "tvk.compute")
