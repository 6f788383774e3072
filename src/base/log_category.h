#pragma once
// Logging categories: one per subsystem, named "tvk.<subsystem>" ("tvk.sdk", "tvk.device", ...), declared in
// the subsystem's own <subsystem>_log.h with TVK_LOGGING_CATEGORY and used with qCWarning/qCDebug. A user or
// a test turns them on or off by name, e.g. QT_LOGGING_RULES="tvk.device*.debug=true".
#include <QLoggingCategory>

// Defines the inline accessor `name()` of the category `id` (a header may hold it: one object per program).
#define TVK_LOGGING_CATEGORY(name, id)                \
  inline const QLoggingCategory& name() {             \
    static const QLoggingCategory category(id);       \
    return category;                                  \
  }
