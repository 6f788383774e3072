/*
 * Builds classic and SDK frames and finds them again in a byte buffer. Encode writes the header,
 * its checksum, the payload and then a checksum over everything before it. Scan walks the buffer
 * and accepts a candidate only after the header checksum, the length limits and the whole-frame
 * checksum hold, in that order. ReadHeader does no checking of its own, so it belongs after a
 * successful Scan.
 */
#include "frame_codec.h"

#include <cstring>

#include "base/byte_order.h"
#include "protocol/crc_sdk.h"
#include "protocol/crc_v1.h"

namespace framing {

namespace {

int ReadLength(const ScanRules& rules, const uint8_t* f) {
  if (rules.format == Format::kSdk) return le::ReadU16(f + 2);
  // The classic length keeps its low 8 bits in byte 1 and the rest in the low bits of byte 2. With
  // length_bits 10 the mask is 3, so bytes 0x2C 0x05 give 0x2C + 0x100 = 300.
  return f[1] | ((f[2] & ((1 << (rules.length_bits - 8)) - 1)) << 8);
}

bool HeaderSound(Format format, const uint8_t* f) {
  if (format == Format::kClassic) return Verify_CRC8_Check_Sum(f, unsigned(HeaderCheckBytes(format))) == 1;
  return verify_crc16_checksum(f, unsigned(HeaderCheckBytes(format)), sdk_crc16_init) == 1;
}

bool FrameSound(Format format, const uint8_t* f, int length) {
  if (format == Format::kClassic) return Verify_CRC16_Check_Sum(f, unsigned(length)) == 1;
  return verify_crc32_checksum(f, unsigned(length), sdk_crc32_init) == 1;
}

}  // namespace

int Encode(Format format, const Header& h, const uint8_t* payload, int n, uint8_t* out, int capacity) {
  const int header = format == Format::kClassic ? kClassicHeaderBytes : kSdkHeaderBytes;
  const int total = n + header + CheckBytes(format);
  // All refusals come before the first write, so a return of -1 leaves out unchanged.
  if (n < 0 || !out || (n > 0 && !payload) || total > capacity) return -1;
  if (format == Format::kClassic && total > kClassicMaxLength) return -1;
  out[0] = StartByte(format);
  if (format == Format::kClassic) {
    out[1] = uint8_t(total & 0xFF);
    out[2] = uint8_t(((total >> 8) & 0x03) | 0x04);  // bits 2-7: version 1
    out[3] = Get_CRC8_Check_Sum(out, 3, CRC8_INIT);
    out[4] = h.sender;
    out[5] = h.receiver;
    le::WriteU16(out + 6, h.seq);
    // Bit 7 is the ack flag and bits 5-6 the frame type: an ack of type 2 gives 0xC0.
    out[8] = uint8_t((h.ack ? 0x80 : 0) | ((h.frame_type & 3) << 5));
    out[9] = h.cmd_set;
    out[10] = h.cmd_id;
  } else {
    out[1] = 0x01;  // version
    le::WriteU16(out + 2, uint16_t(total));
    out[4] = h.frame_type;
    le::WriteU16(out + 5, h.seq);
    // Covers bytes 0 to 6, so it has to follow the length, type and sequence writes.
    le::WriteU16(out + 7, get_crc16_checksum(out, 7, sdk_crc16_init));
  }
  if (n > 0) std::memcpy(out + header, payload, size_t(n));
  const int body = header + n;
  if (format == Format::kClassic)
    le::WriteU16(out + body, Get_CRC16_Check_Sum(out, unsigned(body), CRC_INIT));
  else
    le::WriteU32(out + body, get_crc32_checksum(out, unsigned(body), sdk_crc32_init));
  return total;
}

Header ReadHeader(Format format, const uint8_t* f) {
  Header h;
  // SDK headers carry only type and sequence; the other fields stay as Header constructs them.
  if (format == Format::kSdk) {
    h.frame_type = f[4];
    h.seq = le::ReadU16(f + 5);
    return h;
  }
  h.sender = f[4];
  h.receiver = f[5];
  h.seq = le::ReadU16(f + 6);
  h.ack = (f[8] & 0x80) != 0;
  h.frame_type = uint8_t((f[8] >> 5) & 3);
  h.cmd_set = f[9];
  h.cmd_id = f[10];
  return h;
}

// Returns length when the byte is absent, which leaves Scan no remaining bytes and ends its loop.
int FindStartByte(const uint8_t* data, int length, uint8_t start_byte) {
  if (!data || length <= 0) return 0;
  const void* hit = std::memchr(data, start_byte, size_t(length));
  return hit ? int(static_cast<const uint8_t*>(hit) - data) : length;
}

ScanResult Scan(const uint8_t* data, int size, int from, const ScanRules& rules) {
  ScanResult r;
  // Without a hit, offset stays at the end of the data, also when the scan stops at a tail too
  // short to check.
  r.offset = size > 0 ? size : 0;
  if (!data || size <= 0 || from < 0) return r;
  // The header checksum is read before the length is known, so no candidate is shorter than it.
  const int shortest = rules.min_length > HeaderCheckBytes(rules.format) ? rules.min_length
                                                                         : HeaderCheckBytes(rules.format);
  const uint8_t start = StartByte(rules.format);
  for (int p = from; p < size;) {
    const int h = rules.find_start_byte ? p + FindStartByte(data + p, size - p, start) : p;
    if (size - h < shortest) break;
    const uint8_t* f = data + h;
    // Resumes one byte on, not a frame length on, because a real frame may begin inside a false
    // candidate.
    p = h + 1;  // where the scan goes on when this candidate fails
    if (!HeaderSound(rules.format, f)) continue;
    const int length = ReadLength(rules, f);
    if (length < rules.min_length || length > rules.max_length) continue;
    // The frame checksum reads length bytes, so this test must come first. With 100 bytes and a
    // candidate at 90 of length 30, only 10 are present: the scan reports kCut at 90 or, if the
    // rules say so, goes on at 91.
    if (length > size - h) {
      if (!rules.cut_frame_ends_scan) continue;
      r.found = Found::kCut;
      r.offset = h;
      r.length = length;
      return r;
    }
    if (!FrameSound(rules.format, f, length)) {
      // Counts only candidates whose header and length passed; header mismatches are not counted.
      ++r.bad_checksums;
      continue;
    }
    r.found = Found::kFrame;
    r.offset = h;
    r.length = length;
    return r;
  }
  return r;
}

}  // namespace framing
