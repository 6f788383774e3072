/*
 * Joins function, reason and condition into one debug message; the constant true result becomes
 * the value of TVK_FAIL_IF for a failed condition.
 */
#include "soft_check.h"

namespace soft_check {

bool Failed(const QLoggingCategory& category, const char* function, const char* why, const char* condition) {
  qCDebug(category).noquote() << QString::fromUtf8(function) + QStringLiteral(": gave up: ") +
                                     QString::fromUtf8(why) + QStringLiteral(" [") + QString::fromUtf8(condition) +
                                     QStringLiteral("]");
  return true;
}

}  // namespace soft_check
