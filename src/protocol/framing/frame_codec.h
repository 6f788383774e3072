#pragma once
// The one codec of the two frame formats on the wire, used by both clients and by the broadcast readers:
//   classic frame: start byte 0x55, length (10 bits in command frames, 11 in log frames), CRC-8 of bytes 0-2
//                  in byte 3, CRC-16 (seed 0x3692) of everything before it in the last two bytes;
//   SDK frame:     start byte 0xAA, version 1, u16 length, frame type, u16 sequence number, CRC-16 (seed
//                  0x5441) of bytes 0-6 in bytes 7-8, CRC-32 (seed 0x56494B0A) of everything before it last.
// `Encode` builds a frame from a `Header`; `Scan` finds and checks the next frame in a byte buffer. What the
// readers do differently is said by the named fields of `ScanRules`; each reader keeps its rules beside it.
#include <cstdint>

namespace framing {

enum class Format { kClassic, kSdk };

constexpr uint8_t kClassicStartByte = 0x55;
constexpr uint8_t kSdkStartByte = 0xAA;
constexpr int kClassicHeaderBytes = 11;  // command frames: start byte through command id
constexpr int kSdkHeaderBytes = 9;       // start byte through the header CRC-16
constexpr int kClassicMaxLength = 1023;  // the 10-bit length field of a command frame

constexpr uint8_t StartByte(Format f) { return f == Format::kClassic ? kClassicStartByte : kSdkStartByte; }
// Bytes of the checksum that ends a frame.
constexpr int CheckBytes(Format f) { return f == Format::kClassic ? 2 : 4; }
// Bytes from the start byte through the header checksum.
constexpr int HeaderCheckBytes(Format f) { return f == Format::kClassic ? 4 : 9; }

// A classic address byte (sender, receiver): type in bits 0-4, index in bits 5-7.
constexpr uint8_t Address(unsigned type, unsigned index) { return uint8_t(((index & 7) << 5) | (type & 0x1F)); }

// The header fields a sender chooses; the start byte, version, length and checksums follow from the frame.
struct Header {
  uint16_t seq = 0;
  uint8_t frame_type = 0;  // SDK: byte 4 (0 command, 1 acknowledgement, 2 message); classic: bits 5-6 of byte 8
  // Classic command frames only.
  bool ack = false;        // bit 7 of byte 8
  uint8_t sender = 0x0A;   // byte 4, an `Address`
  uint8_t receiver = 0;    // byte 5, an `Address`
  uint8_t cmd_set = 0;     // byte 9
  uint8_t cmd_id = 0;      // byte 10
};

// Writes one frame with payload[0, n) to out and returns its length (n + 13 for both formats); -1, nothing
// written, when it would not fit `capacity` bytes or, classic, the 10-bit length field.
int Encode(Format format, const Header& header, const uint8_t* payload, int n, uint8_t* out, int capacity);

// The header of a frame (classic: a command frame) that `Scan` found.
Header ReadHeader(Format format, const uint8_t* frame);

// Offset of the first `start_byte` in data[0, length); length when there is none, 0 when the range is empty.
int FindStartByte(const uint8_t* data, int length, uint8_t start_byte);

// How a reader looks for frames. Start from one of the presets below and change it by name, for example
// kClassicCommand.Exactly(32).AtEveryOffset().
struct ScanRules {
  Format format;
  int length_bits;    // width of the length field: classic 10 (command frames) or 11 (log frames), SDK 16
  int header_bytes;   // bytes ahead of the payload
  int min_length;     // shortest frame taken; fewer bytes than this from a candidate end the scan
  int max_length;     // longest frame taken
  // false: every offset is a candidate and the start byte is checked only through the header checksum.
  bool find_start_byte;
  // A sound header whose frame runs past the data: true ends the scan with `Found::kCut` (the reader keeps
  // or drops the bytes), false skips it as damaged.
  bool cut_frame_ends_scan;

  constexpr int Overhead() const { return header_bytes + CheckBytes(format); }
  constexpr ScanRules Exactly(int length) const {
    ScanRules r = *this;
    r.min_length = r.max_length = length;
    return r;
  }
  // Frames whose payload would not fit the reader's `capacity` bytes are skipped as damaged.
  constexpr ScanRules PayloadAtMost(int capacity) const {
    ScanRules r = *this;
    if (capacity < max_length - Overhead()) r.max_length = capacity < 0 ? -1 : capacity + Overhead();
    return r;
  }
  constexpr ScanRules AtEveryOffset() const {
    ScanRules r = *this;
    r.find_start_byte = false;
    return r;
  }
  constexpr ScanRules SkipCutFrames() const {
    ScanRules r = *this;
    r.cut_frame_ends_scan = false;
    return r;
  }
};

constexpr ScanRules kClassicCommand{Format::kClassic, 10, kClassicHeaderBytes, 13, kClassicMaxLength, true, true};
// Log frames: the tag (u16) at bytes 4-5 instead of addresses, sequence number and command.
constexpr ScanRules kClassicLog{Format::kClassic, 11, 6, 8, 2047, true, true};
constexpr ScanRules kSdkFrame{Format::kSdk, 16, kSdkHeaderBytes, 13, 1400, true, false};

enum class Found { kFrame, kCut, kNone };

struct ScanResult {
  Found found = Found::kNone;
  int offset = 0;          // where the frame (or the cut frame) starts; kNone: the end of the data
  int length = 0;          // the frame's length field
  int bad_checksums = 0;   // frames with a sound header whose frame checksum failed, skipped on the way
  int payload_offset(const ScanRules& r) const { return offset + r.header_bytes; }
  int payload_length(const ScanRules& r) const { return length - r.Overhead(); }
};

// Looks in data[from, size) for the first frame that passes every check of `rules`: start byte (unless
// every offset is tried), header checksum, length within the rules, the whole frame within the data, frame
// checksum. A candidate failing a check is skipped one byte after its first byte. Reads nothing outside
// data[0, size).
ScanResult Scan(const uint8_t* data, int size, int from, const ScanRules& rules);

}  // namespace framing
