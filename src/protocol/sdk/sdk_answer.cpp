/*
 * Judges device answers by fixed byte offsets, testing the length ahead of the bytes it reads;
 * where the return code matters it goes through RetCode, so a null pointer or an answer under
 * three bytes counts as a refusal, not as code 0.
 */
#include "sdk_answer.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "sdk_log.h"

namespace sdk_answer {

int RetCode(const uint8_t* data, int len) { return (data != nullptr && len >= 3) ? data[2] : -1; }

int ValueByte(const uint8_t* data, int len, uint8_t& value) {
  if (TVK_FAIL_IF(RetCode(data, len) != 0 || len < 4, lcSdk,
                  "the device refused the command, or the answer is too short"))
    return -1;
  value = data[3];
  return 1;
}

int FirmwareText(const uint8_t* data, int len, QString& text) {
  // A refused or short answer also returns 1 but leaves `text` as it was, so the result alone does
  // not prove that a text was read.
  if (RetCode(data, len) != 0 || len < 5) return 1;
  const int n = le::ReadU16(data + 3);
  // With len 9, L = 4 passes (5 + 4 = 9) and L = 5 fails.
  if (TVK_FAIL_IF(5 + n > len, lcSdk, "the answer is shorter than its text length")) return -1;
  if (n > 0) text = QString::fromLatin1(reinterpret_cast<const char*>(data + 5), n);
  return 1;
}

int ConfigStatus(const uint8_t* data, int len, int& ret_code, int& error_key, int& error_code) {
  ret_code = RetCode(data, len);
  if (ret_code < 0) {
    error_key = -1;
    error_code = -1;
    return -1;
  }
  // A five-byte answer gives the key but leaves the error code at -1.
  error_key = len >= 5 ? int(le::ReadU16(data + 3)) : -1;
  error_code = len >= 6 ? int(data[5]) : -1;
  return 1;
}

int ClassicJudge(const uint8_t* data, int len) {
  if (TVK_FAIL_IF(data == nullptr || len < 1, lcSdk, "no answer data")) return -1;
  return (data[0] == 0 || data[0] == 0xA7) ? 1 : -1;
}

int CopyOut(const uint8_t* data, int len, uint8_t* buffer, int capacity, bool need_ok, int& copied) {
  if (TVK_FAIL_IF((need_ok && RetCode(data, len) != 0) || len < 0 || len > capacity || buffer == nullptr, lcSdk,
                  "RetCode failed or out of range or no buffer"))
    return -1;
  if (len > 0) std::memcpy(buffer, data, size_t(len));
  copied = len;
  return 1;
}

}  // namespace sdk_answer
