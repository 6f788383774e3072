#pragma once
// Soft checks: the reason a call gives up with its failure code, said under the subsystem's logging category
// at debug level, without aborting and without changing what the call returns. A field report taken with
// QT_LOGGING_RULES="tvk.*.debug=true" then says why each failure code came back:
//
//   if (TVK_FAIL_IF(client_ == nullptr, lcDevice, "no protocol client (not connected)")) return -1;
//   if (TVK_FAIL_IF(ret != 0, lcFiles, "the header was not written")) { file.close(); return -1; }
//
// TVK_FAIL_IF evaluates to the condition (once) and, when it holds, says the reason, the condition and the
// function: "SetPclType: gave up: no protocol client (not connected) [client_ == nullptr]".
#include <QLoggingCategory>

namespace soft_check {
// Says why `function` gave up (a debug message under `category`); returns true.
bool Failed(const QLoggingCategory& category, const char* function, const char* why, const char* condition);
}  // namespace soft_check

// `category` is the subsystem's accessor (lcSdk, lcDevice, ...), `why` a plain-text reason.
#define TVK_FAIL_IF(cond, category, why) \
  (static_cast<bool>(cond) && ::soft_check::Failed(category(), __func__, why, #cond))
