#pragma once
// Logging category of recordings, playback, export and conversion.
#include "base/log_category.h"

TVK_LOGGING_CATEGORY(lcFiles, "tvk.files")
