#pragma once
// Framing of the SDK protocol: SDK frames (0xAA, CRC-16 header, CRC-32 frame) and the classic-style
// frames (0x55, CRC-8 header, CRC-16 frame) used for the two firmware-mode entry commands, written and read
// with the frame codec (protocol/framing/frame_codec.h).

#include <cstdint>

#include "base/byte_order.h"
#include "protocol/framing/frame_codec.h"

struct SdkFrameHeader {
  uint8_t bytes[framing::kSdkHeaderBytes];
  uint8_t sof() const { return bytes[0]; }
  uint8_t frame_type() const { return bytes[4]; }
  uint16_t seq_num() const { return le::ReadU16(bytes + 5); }
  uint16_t length() const { return le::ReadU16(bytes + 2); }
};

struct V1FrameHeader {
  uint8_t bytes[framing::kClassicHeaderBytes];
  uint16_t seq_num() const { return le::ReadU16(bytes + 6); }
  uint8_t cmd_set() const { return bytes[9]; }
  uint8_t cmd_id() const { return bytes[10]; }
};

namespace sdk_frame {
constexpr uint8_t kSof = framing::kSdkStartByte;
constexpr uint8_t kV1Sof = framing::kClassicStartByte;
constexpr int kOverhead = framing::kSdkFrame.Overhead();         // header 9 + CRC-32 4
constexpr int kV1Overhead = framing::kClassicCommand.Overhead();  // header 11 + CRC-16 2
constexpr int kFrameTypeCmd = 0;
constexpr int kFrameTypeAck = 1;
constexpr int kFrameTypeMsg = 2;
}  // namespace sdk_frame

class SdkProtocolParser {
 public:
  SdkProtocolParser() = default;

  void set_seq_num(int seq) { seq_num_ = uint16_t(seq & 0xFFFF); }
  void set_ack_type(char type) { ack_type_ = uint8_t(type); }

  // One SDK frame of n + 13 bytes; -1 (nothing written) unless n + 13 < capacity.
  int AssembleSdkFrame(const uint8_t* payload, int n, uint8_t* out, int capacity) const;
  // One classic-style frame of n + 13 bytes; -1 under the same capacity rule.
  int AssembleV1Frame(const uint8_t* payload, int n, uint8_t* out, int capacity, char cmd_set, char cmd_id) const;

  static int FindSof(const uint8_t* buf, int length);
  static int FindV1Sof(const uint8_t* buf, int length);

  // Takes the first valid frame out of buf (length = valid bytes, updated), copies its header and payload
  // and returns the payload length; 0 when no valid frame is left (buf is then emptied). A valid frame
  // with an empty payload also returns 0 but leaves the bytes behind it in buf: callers loop while
  // length > 0.
  static int DisassembleSdkFrame(uint8_t* buf, int& length, SdkFrameHeader& header, uint8_t* out, int capacity);
  static int DisassembleV1Frame(uint8_t* buf, int& length, V1FrameHeader& header, uint8_t* out, int capacity);

 private:
  uint16_t seq_num_ = 0;
  uint8_t ack_type_ = 0;
};
