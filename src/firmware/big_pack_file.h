#pragma once
// The hub's combined firmware file: the firmware files of the models of a hub's attached sensors, packed
// into one file that the hub takes in one transfer.
//
// Layout (little-endian): an 11-byte header
//   0 u32 signature 0x4A534655 ("UFSJ"), 4 u32 size of the whole file, 8 u8 1, 9 u8 number of entries,
//   10 u8 CRC-8 (classic header CRC, seed 0x77) of bytes 0..9,
// then per entry a 10-byte head
//   0 u8 model code, 1 u32 10 + size of the firmware file, 5 u8 1, 6..9 the four version fields of the
//   firmware file's name,
// followed by the firmware file as stored.
#include <QList>
#include <QString>
#include <cstdint>

namespace big_pack {

constexpr uint32_t kSignature = 0x4A534655u;
constexpr int kHeaderSize = 11;
constexpr int kEntryHeadSize = 10;
constexpr const char* kFileName = "big-pack-temp.bin";

struct Entry {
  uint32_t model_code = 0;
  QString path;  // firmware file to pack
};

// Writes the combined file to `out_path` (emptied first) with one entry per element, in order. 1 on success;
// -1 when an entry's file is missing or unreadable, its name carries no version of three parts, there are
// more than 255 entries, the file would exceed the 32-bit size, or the output cannot be written (what was
// written stays, with a zero header).
int WriteBigPackFile(const QString& out_path, const QList<Entry>& entries);

}  // namespace big_pack
