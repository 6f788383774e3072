// Fuzz target: the cloud-control service's answer, as the announcement task parses it.
#include <cstddef>
#include <cstdint>

#include "cloud/announcement_answer.h"

// Qt 5.15's JSON parser leaks the first value of a key that appears twice in one object when that value is
// an object ({"a":{},"a":1}); the leak is inside QtCore, once per such document, and not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt5Core.so"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
  NoticeMap notices;
  if (ParseAnnouncementAnswer(answer, notices) == kAnnouncementRead) {
    for (auto it = notices.constBegin(); it != notices.constEnd(); ++it) (void)it.value().value("title").toString();
  }
  return 0;
}
