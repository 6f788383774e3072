#pragma once
// Reader of the SDK firmware file (model codes 6 and 7; the table also names the other models).
//
// Layout (little-endian):
//   0..3     not read
//   4..7     version: fourth, third, second, first (major) field
//   8..11    payload length N
//   12       request byte          13  model code          14  format byte, must be 1
//   15..16   not read              17  first finish byte   18  second finish byte (19 unused)
//   20..275  finish block          276..283 not read
//   284..285 CRC-16 (classic frame CRC routine, seed 0) of bytes 0..283
//   286      N payload bytes, then the MD5 digest of every byte before it; nothing may follow.
// The file must be named TAVIK_<model word>_FW_<version text>.bin, the version text formed from the
// header, and its major version must be the model's.
//
// The file is read whole at construction and closed; every check that fails leaves it unavailable.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "base/device_defs.h"

struct FirmwareFileV1Property {
  uint8_t request_byte = 0;
  uint32_t payload_length = 0;
  uint8_t format_byte = 0;
  uint8_t model_code = 0;
  uint8_t finish_byte_1 = 0;
  uint8_t finish_byte_2 = 0;
  uint8_t finish_block[256] = {};
};

class FirmwareFileV1 {
 public:
  static constexpr int kHeaderSize = 286;
  static constexpr int kDigestSize = 16;

  FirmwareFileV1(const QString& path, const LidarType& model);
  ~FirmwareFileV1();
  FirmwareFileV1(const FirmwareFileV1&) = delete;
  FirmwareFileV1& operator=(const FirmwareFileV1&) = delete;

  bool IsFileAvailable() const;
  // Copies payload bytes from offset: len bytes, or those that remain before the end; the count copied (0 at
  // or past the end, for a negative offset or length, or for an unavailable file).
  int ReadFile(int offset, unsigned char* dst, int len) const;
  FirmwareFileV1Property Property() const;

  // The model word and major version a file for `model` must carry; false for a model code outside 0..7.
  static bool ModelNaming(uint32_t model, QString& word, int& major);

 private:
  class Internal;
  Internal* internal_ = nullptr;
};
