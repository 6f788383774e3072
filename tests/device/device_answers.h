#pragma once
// Answers as a protocol client hands them to the device layer: the payload the device sends (command set,
// command id, return code, then the answer).
#include <QByteArray>

#include "sim_sdk_sensor.h"

inline QByteArray Ack(int set, int id, int ret, const QByteArray& payload = QByteArray()) {
  return tavik_sim::AnswerPayload(uint8_t(set), uint8_t(id), ret, payload);
}
