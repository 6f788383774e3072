#pragma once
// The checks that decide whether a picked firmware file may be used for a model, and the version fields that
// a firmware file's name carries.
#include <QString>
#include <cstdint>

#include "base/device_defs.h"

namespace firmware_check {

// Model kinds of the classic-file check: model word and major version text the file must carry.
enum ClassicFirmwareType : int {
  kClassicCorra = 1,  // "VESK", "03" (Corra and Trimmo)
  kClassicDravo = 2,  // "DRAVO", "07"
  kClassicEssal = 3,  // "ESSAL", "06"
  kClassicHub = 4,    // "HUB", "08"
  kClassicBelto = 5,  // "BELTO", "10"
};

// The classic-file check: the name holds ".bin", splits at "_" into exactly four parts "TAVIK", the type's
// model word, "FW" and the version text of the file's valid classic header (cut before ".bin"), and that
// version text has three parts of which the first is the type's major. 1 passes, -1 fails.
int CheckClassicFirmwareFile(const QString& path, int type);

// The SDK-file check for a model (contents and name, see FirmwareFileV1).
bool CheckSdkFirmwareFile(const QString& path, LidarType model);

// Version fields of a firmware file name such as TAVIK_VESK_FW_03.07.0012.bin: the name (last path
// component) cut before its first ".bin", split at "_", its fourth part split at "." into exactly three
// texts; fields = first, second, first two characters of the third, its next two characters, each a
// decimal number (0 when not a number) in one byte. False when the name has fewer than four parts or the
// version text not exactly three.
bool VersionFieldsFromName(const QString& path, uint8_t fields[4]);

}  // namespace firmware_check
