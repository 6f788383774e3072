#include "sdk_protocol_parser.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/soft_check.h"
#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"
#include "sdk_log.h"

int SdkProtocolParser::AssembleSdkFrame(const uint8_t* payload, int n, uint8_t* out, int capacity) const {
  if (TVK_FAIL_IF(n < 0 || out == nullptr || (n > 0 && payload == nullptr), lcSdk,
                  "negative length, no payload or no output buffer"))
    return -1;
  const int total = n + sdk_frame::kOverhead;
  if (TVK_FAIL_IF(!(total < capacity), lcSdk, "the frame does not fit the buffer")) return -1;
  out[0] = sdk_frame::kSof;
  out[1] = 0x01;
  le::WriteU16(out + 2, uint16_t(total));
  out[4] = ack_type_;
  le::WriteU16(out + 5, seq_num_);
  le::WriteU16(out + 7, get_crc16_checksum(out, 7, sdk_crc16_init));
  if (n > 0) std::memcpy(out + 9, payload, size_t(n));
  le::WriteU32(out + 9 + n, get_crc32_checksum(out, unsigned(9 + n), sdk_crc32_init));
  return total;
}

int SdkProtocolParser::AssembleV1Frame(const uint8_t* payload, int n, uint8_t* out, int capacity, char cmd_set,
                                       char cmd_id) const {
  if (TVK_FAIL_IF(n < 0 || out == nullptr || (n > 0 && payload == nullptr), lcSdk,
                  "negative length, no payload or no output buffer"))
    return -1;
  const int total = n + sdk_frame::kV1Overhead;
  if (TVK_FAIL_IF(!(total < capacity) || total > 1023, lcSdk,
                  "the frame does not fit the buffer or is longer than 1023 bytes"))
    return -1;
  out[0] = sdk_frame::kV1Sof;
  out[1] = uint8_t(total & 0xFF);
  out[2] = uint8_t(((total >> 8) & 3) | 0x04);
  out[3] = Get_CRC8_Check_Sum(out, 3, CRC8_INIT);
  out[4] = 0x0A;
  out[5] = 0xAD;
  le::WriteU16(out + 6, seq_num_);
  out[8] = 0x40;
  out[9] = uint8_t(cmd_set);
  out[10] = uint8_t(cmd_id);
  if (n > 0) std::memcpy(out + 11, payload, size_t(n));
  le::WriteU16(out + 11 + n, Get_CRC16_Check_Sum(out, unsigned(11 + n), CRC_INIT));
  return total;
}

int SdkProtocolParser::FindSof(const uint8_t* buf, int length) {
  if (length <= 0 || buf[0] == sdk_frame::kSof) return 0;
  for (int i = 1; i < length; ++i)
    if (buf[i] == sdk_frame::kSof) return i;
  return length;
}

int SdkProtocolParser::FindV1Sof(const uint8_t* buf, int length) {
  if (length <= 0 || buf[0] == sdk_frame::kV1Sof) return 0;
  for (int i = 1; i < length; ++i)
    if (buf[i] == sdk_frame::kV1Sof) return i;
  return length;
}

namespace {
// Removes buf[0..p) and shortens length accordingly.
void ConsumeTo(uint8_t* buf, int& length, int p) {
  if (p <= 0) return;
  if (p >= length) {
    length = 0;
    return;
  }
  std::memmove(buf, buf + p, size_t(length - p));
  length -= p;
}
}  // namespace

int SdkProtocolParser::DisassembleSdkFrame(uint8_t* buf, int& length, SdkFrameHeader& header, uint8_t* out,
                                           int capacity) {
  if (buf == nullptr || length <= 0) {
    length = 0;
    return 0;
  }
  int p = 0;
  while (length - p > 0) {
    const int a = p + FindSof(buf + p, length - p);
    if (length - a <= 12) break;
    const uint8_t* f = buf + a;
    const int total = le::ReadU16(f + 2);
    const bool ok = verify_crc16_checksum(f, 9, sdk_crc16_init) == 1 && total >= sdk_frame::kMinLength &&
                    total <= sdk_frame::kMaxLength && a + total <= length &&
                    verify_crc32_checksum(f, unsigned(total), sdk_crc32_init) == 1 &&
                    total - sdk_frame::kOverhead <= capacity && (total == sdk_frame::kOverhead || out != nullptr);
    if (!ok) {
      p = a + 1;
      continue;
    }
    std::memcpy(header.bytes, f, 9);
    const int n = total - sdk_frame::kOverhead;
    if (n > 0) std::memcpy(out, f + 9, size_t(n));
    ConsumeTo(buf, length, a + total);
    return n;
  }
  length = 0;
  return 0;
}

int SdkProtocolParser::DisassembleV1Frame(uint8_t* buf, int& length, V1FrameHeader& header, uint8_t* out,
                                          int capacity) {
  if (buf == nullptr || length <= 0) {
    length = 0;
    return 0;
  }
  int p = 0;
  while (length - p > 0) {
    const int a = p + FindV1Sof(buf + p, length - p);
    if (length - a <= 12) break;
    const uint8_t* f = buf + a;
    const int total = f[1] | ((f[2] & 3) << 8);
    const bool ok = Verify_CRC8_Check_Sum(f, 4) == 1 && total >= sdk_frame::kV1Overhead && a + total <= length &&
                    Verify_CRC16_Check_Sum(f, unsigned(total)) == 1 && total - sdk_frame::kV1Overhead <= capacity &&
                    (total == sdk_frame::kV1Overhead || out != nullptr);
    if (!ok) {
      p = a + 1;
      continue;
    }
    std::memcpy(header.bytes, f, 11);
    const int n = total - sdk_frame::kV1Overhead;
    if (n > 0) std::memcpy(out, f + 11, size_t(n));
    ConsumeTo(buf, length, a + total);
    return n;
  }
  length = 0;
  return 0;
}
