#pragma once
// Checks of what the screen shows that keep a screenshot only when they fail. (Qt Test's QVERIFY2 builds its
// message also when the check holds, so a Keep() inside its message would write a file on every run.)
#include <QTest>

#include "screen_image.h"

// Verifies `cond`; when it does not hold, keeps `image` (evaluated only then) as `name` and fails naming the file.
#define SCREEN_VERIFY(cond, image, name)                                                              \
  do {                                                                                                \
    if (!(cond))                                                                                      \
      QVERIFY2(false, qPrintable(QStringLiteral(#cond " (screen: ") + ::screen::Keep((image), (name)) + \
                                 QLatin1Char(')')));                                                  \
  } while (false)

// Waits until `cond` holds, running the event loop, for at most `ms`; then as SCREEN_VERIFY.
#define SCREEN_TRY_VERIFY(cond, image, name, ms)                                                      \
  do {                                                                                                \
    if (!QTest::qWaitFor([&]() -> bool { return bool(cond); }, (ms))) SCREEN_VERIFY(cond, image, name); \
  } while (false)
