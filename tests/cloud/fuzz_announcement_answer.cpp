// Fuzz target: the cloud-control service's answer, as the announcement task parses it.
#include <cstddef>
#include <cstdint>

#include "cloud/announcement_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray answer = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
  NoticeMap notices;
  if (ParseAnnouncementAnswer(answer, notices) == kAnnouncementRead) {
    for (auto it = notices.constBegin(); it != notices.constEnd(); ++it) (void)it.value().value("title").toString();
  }
  return 0;
}
