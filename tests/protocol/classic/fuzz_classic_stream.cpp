// libFuzzer target: the classic command and log stream parsers and the receiver's packaging pass.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/classic/lidar_protocol.h"
#include "protocol/classic/lidar_receiver_thread.h"

// Runs one input through three consumers in turn: the command parser, the log parser and the
// receiver's packaging pass. Both parse loops go on until the stream is used up or a call neither
// returns data nor shortens it, and they trap when a returned count or remaining length leaves its
// range. The parser and receiver are static, so whatever state they keep carries over from one
// input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  static Lidar_protocol parser(nullptr);
  static Lidar_receiver_thread receiver(nullptr, nullptr);

  // A copy, because the parser consumes the stream in place and libFuzzer's input must not be
  // modified.
  std::vector<unsigned char> stream(data, data + size);
  unsigned char payload[classic::kMaxPayload];
  int length = int(stream.size());
  for (int guard = 0; length > 0 && guard < 100000; ++guard) {
    _ORQ_LASER_STREAM_DESCRIPTOR_s_ d;
    const int before = length;
    const int n = parser.DL_get_ctrl_cmd_from_stream(stream.data(), payload, length, &d, int(sizeof payload));
    if (n < 0 || n > int(sizeof payload) || length < 0 || length > before) __builtin_trap();
    if (n == 0 && length == before) break;
  }

  std::vector<unsigned char> log(data, data + size);
  // Far smaller than the 11-bit length of a log frame can announce, so the capacity argument is
  // put to the test.
  unsigned char logData[64];
  length = int(log.size());
  for (int guard = 0; length > 0 && guard < 100000; ++guard) {
    unsigned short tag = 0;
    const int before = length;
    const int n = parser.DL_get_V0_data_from_stream(log.data(), logData, length, tag, int(sizeof logData));
    if (n < 0 || n > int(sizeof logData) || length > before) __builtin_trap();
    if (n == 0 && length == before) break;
  }

  receiver.handle_ctrl_stream(data, int(size), 1);
  _GET_PACKAGE_MSG_DETAIL_ p;
  while (receiver.get_one_package_detail(p) == 1) {
    if (p.length < 0 || p.length > classic::kMaxPayload) __builtin_trap();
    // The volatile sink keeps these reads from being optimised away, so a sanitizer sees every
    // byte the package claims to hold.
    volatile unsigned char sink = 0;
    for (int i = 0; i < p.length; ++i) sink ^= p.data[i];
    (void)sink;
  }
  return 0;
}
