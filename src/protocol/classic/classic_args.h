#pragma once
// Layouts of the request argument areas shared by the client front end and the engine.
#include <cstdint>

#include "classic_defs.h"

// Offset in a request's argument area where copied bulk data (chunks, digests, tables) is kept.
constexpr int kClassicArgDataOffset = 64;

struct ClassicArgU32x2Dst {
  uint32_t a = 0, b = 0;
  ClassicReplyBuffer dst;
};
struct ClassicArgSn {
  uint8_t type = 0;
  int16_t length = 0;
  uint8_t bytes[32] = {};
};
struct ClassicArgTypeDst {
  uint8_t type = 0;
  ClassicReplyBuffer dst;
};
struct ClassicArgConfig {
  uint32_t offset = 0, length = 0;
  ClassicReplyBuffer dst;  // read: destination; write: the data is copied at kClassicArgDataOffset
};
struct ClassicArgMotor {
  uint8_t a = 0;
  int32_t b = 0;
};
struct ClassicArgEnc {
  uint32_t type = 0;
  uint8_t block[16] = {};
};
