#pragma once
// The extrinsic-parameter XML file: a "Tavik" root holding one "Device" element per sensor, with the
// attributes roll, pitch, yaw (degrees) and x, y, z (metres) and the broadcast code as its text.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Tavik>
//       <Device roll="0.1" pitch="0" yaw="-12.5" x="1e-05" y="0" z="2">0TFDH7600100101</Device>
//   </Tavik>

#include <QMap>
#include <QString>

#include "base/device_defs.h"

namespace extrinsic_file {

// The six values in file and table order: roll, pitch, yaw, x, y, z.
constexpr int kValueCount = 6;
LidarExternalParam FromValues(const float values[kValueCount]);
void ToValues(const LidarExternalParam& param, float values[kValueCount]);

// The document text for `params`, in code order; values in the general form with at most 6 significant
// digits and "." as decimal point in every locale.
QByteArray Document(const QMap<QString, LidarExternalParam>& params);

// Writes the document; the file is replaced only when the whole document was written. 1, or -1 with
// `error` set.
int Save(const QString& path, const QMap<QString, LidarExternalParam>& params, QString* error = nullptr);

// Reads a document written by Save. 1 with `out` holding every device (a code met again replaces the
// earlier one); -1 with `error` set when the path does not name an ".xml" file, the file cannot be read,
// is empty or not well-formed XML, its root is not "Tavik", an element is not "Device", a device lacks an
// attribute or holds a value that is not a finite number. `out` is filled only on success.
int Load(const QString& path, QMap<QString, LidarExternalParam>& out, QString* error = nullptr);
int Parse(const QByteArray& content, QMap<QString, LidarExternalParam>& out, QString* error = nullptr);

}  // namespace extrinsic_file
