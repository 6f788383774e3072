#pragma once
// Answers as a protocol client hands them to the device layer: command set, command id, return code, then
// the payload.
#include <QByteArray>

inline QByteArray Ack(int set, int id, int ret, const QByteArray& payload = QByteArray()) {
  QByteArray a;
  a.append(char(set));
  a.append(char(id));
  a.append(char(ret));
  a.append(payload);
  return a;
}
