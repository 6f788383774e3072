/*
 * Builds and takes apart frames in two formats, SDK and V1 (the codec's classic format), leaving
 * the byte layout to the framing codec. The assemblers check sizes, fill a header from the
 * parser's current sequence number, which they do not advance, and hand over to framing::Encode.
 * The disassemblers choose scan rules and share TakeFrame, which edits the caller's buffer and
 * length in place, so repeated calls take successive frames.
 */
#include "sdk_protocol_parser.h"

#include <cstring>

#include "base/soft_check.h"
#include "protocol/framing/frame_codec.h"
#include "sdk_log.h"

int SdkProtocolParser::AssembleSdkFrame(const uint8_t* payload, int n, uint8_t* out, int capacity) const {
  if (TVK_FAIL_IF(n < 0 || out == nullptr || (n > 0 && payload == nullptr), lcSdk,
                  "negative length, no payload or no output buffer"))
    return -1;
  const int total = n + sdk_frame::kOverhead;
  // The comparison is strict: a frame that would fill the buffer exactly is refused, so a capacity
  // of 100 takes at most 99 bytes.
  if (TVK_FAIL_IF(!(total < capacity), lcSdk, "the frame does not fit the buffer")) return -1;
  framing::Header h;
  h.frame_type = ack_type_;
  h.seq = seq_num_;
  return framing::Encode(framing::Format::kSdk, h, payload, n, out, capacity);
}

int SdkProtocolParser::AssembleV1Frame(const uint8_t* payload, int n, uint8_t* out, int capacity, char cmd_set,
                                       char cmd_id) const {
  if (TVK_FAIL_IF(n < 0 || out == nullptr || (n > 0 && payload == nullptr), lcSdk,
                  "negative length, no payload or no output buffer"))
    return -1;
  const int total = n + sdk_frame::kV1Overhead;
  if (TVK_FAIL_IF(!(total < capacity) || total > framing::kClassicMaxLength, lcSdk,
                  "the frame does not fit the buffer or is longer than 1023 bytes"))
    return -1;
  framing::Header h;
  h.seq = seq_num_;
  h.frame_type = 2;
  h.receiver = framing::Address(13, 5);
  // char may be signed; the cast keeps the bit pattern, so -1 goes out as 255.
  h.cmd_set = uint8_t(cmd_set);
  h.cmd_id = uint8_t(cmd_id);
  return framing::Encode(framing::Format::kClassic, h, payload, n, out, capacity);
}

int SdkProtocolParser::FindSof(const uint8_t* buf, int length) {
  return framing::FindStartByte(buf, length, sdk_frame::kSof);
}

int SdkProtocolParser::FindV1Sof(const uint8_t* buf, int length) {
  return framing::FindStartByte(buf, length, sdk_frame::kV1Sof);
}

namespace {

// Takes the first frame that `rules` accept out of buf: copies its header bytes and payload, removes
// everything through its end and returns the payload length. No frame: buf is emptied and the result is 0.
// A frame cut by the end of the data is skipped like a damaged one.
int TakeFrame(uint8_t* buf, int& length, const framing::ScanRules& rules, uint8_t* header, uint8_t* out) {
  if (buf == nullptr || length <= 0) {
    length = 0;
    return 0;
  }
  const framing::ScanResult r = framing::Scan(buf, length, 0, rules);
  // A frame without payload also returns 0, but only a found frame writes the header.
  if (r.found != framing::Found::kFrame) {
    length = 0;
    return 0;
  }
  std::memcpy(header, buf + r.offset, size_t(rules.header_bytes));
  const int n = r.payload_length(rules);
  if (n > 0) std::memcpy(out, buf + r.payload_offset(rules), size_t(n));
  const int end = r.offset + r.length;
  // The ranges can overlap, hence memmove. With 50 bytes and a 20-byte frame at offset 3, end is
  // 23 and the last 27 bytes move to the front.
  std::memmove(buf, buf + end, size_t(length - end));
  length -= end;
  return n;
}

}  // namespace

int SdkProtocolParser::DisassembleSdkFrame(uint8_t* buf, int& length, SdkFrameHeader& header, uint8_t* out,
                                           int capacity) {
  // Without an output buffer the payload limit is 0, whatever the capacity, as there is nowhere to
  // copy a payload.
  const auto rules = framing::kSdkFrame.PayloadAtMost(out ? capacity : 0);
  return TakeFrame(buf, length, rules, header.bytes, out);
}

int SdkProtocolParser::DisassembleV1Frame(uint8_t* buf, int& length, V1FrameHeader& header, uint8_t* out,
                                          int capacity) {
  const auto rules = framing::kClassicCommand.SkipCutFrames().PayloadAtMost(out ? capacity : 0);
  return TakeFrame(buf, length, rules, header.bytes, out);
}
