/*
 * Cuts 32-bit status words into named bit fields and turns them into tooltip text, one set of
 * functions for a sensor and one for a hub. Both decoders read their fields through StatusField,
 * and both tooltip builders start from the decoded fields and collect their lines through
 * AppendStatusLine. No state is kept between calls, so a text depends on nothing but the word
 * passed in.
 */
#include "device_status_texts.h"

namespace {

// Shifts the field down to bit 0 and masks off the rest. The width must stay below 32, because
// shifting 1u by 32 is undefined; the widest field here has 3 bits. For word 0x6000, shift 14 and
// width 3 the result is 1.
uint32_t StatusField(uint32_t word, unsigned shift, unsigned width) {
  return (word >> shift) & ((1u << width) - 1u);
}

// The break goes in front of each line but the first, so callers can append conditionally without
// tracking which line comes last.
void AppendStatusLine(QString& text, const char* line) {
  if (!text.isEmpty()) text += QStringLiteral("\r\n");
  text += QLatin1String(line);
}

}  // namespace

// Bits 17 to 29 are not read. A new field needs its shift and width here to agree with the bit
// range noted at the struct member.
LidarStatusWordFields DecodeLidarStatusWord(uint32_t word) {
  LidarStatusWordFields f{};
  f.temperature = StatusField(word, 0, 2);
  f.voltage_state = StatusField(word, 2, 2);
  f.motor_state = StatusField(word, 4, 2);
  f.dirty_warn = StatusField(word, 6, 2);
  f.firmware_state = StatusField(word, 8, 1);
  f.pps_state = StatusField(word, 9, 1);
  f.motor_failure = StatusField(word, 10, 1);
  f.fan_state = StatusField(word, 11, 1);
  f.self_heating = StatusField(word, 12, 1);
  f.ptp_state = StatusField(word, 13, 1);
  f.time_sync = StatusField(word, 14, 3);
  f.system_state = StatusField(word, 30, 2);
  return f;
}

// Word 0 still gives three lines, "No PPS Signal", "No 1588 Signal" and "No Synchronicity",
// because those conditions are worded in both states.
QString LidarStatusWordTooltip(uint32_t word) {
  const LidarStatusWordFields f = DecodeLidarStatusWord(word);
  QString text;
  if (f.temperature == 1) AppendStatusLine(text, "Temperature Exception");
  if (f.temperature == 2) AppendStatusLine(text, "Temperature Extremely Exception");
  if (f.voltage_state == 1) AppendStatusLine(text, "Voltage High");
  if (f.voltage_state == 2) AppendStatusLine(text, "Voltage Extremely High");
  if (f.motor_state == 1) AppendStatusLine(text, "Motor in Warning State");
  if (f.motor_state == 2) AppendStatusLine(text, "Motor in Error State, Unable to Work");
  if (f.dirty_warn == 1) AppendStatusLine(text, "Dirty or Blocked");
  if (f.firmware_state == 1) AppendStatusLine(text, "Firmware Abnormal");
  AppendStatusLine(text, f.pps_state == 1 ? "PPS Signal is OK" : "No PPS Signal");
  if (f.motor_failure == 1) AppendStatusLine(text, "Motor Failure");
  if (f.fan_state == 1) AppendStatusLine(text, "Fan Abnormal");
  if (f.self_heating == 1) AppendStatusLine(text, "System Heating");
  AppendStatusLine(text, f.ptp_state == 1 ? "1588 Signal is OK" : "No 1588 Signal");
  // Values 5 to 7 add no line.
  switch (f.time_sync) {
    case 0: AppendStatusLine(text, "No Synchronicity"); break;
    case 1: AppendStatusLine(text, "1588 Synchronicity"); break;
    case 2: AppendStatusLine(text, "GPS Synchronicity"); break;
    case 3: AppendStatusLine(text, "PPS Synchronicity"); break;
    case 4: AppendStatusLine(text, "Synchronicity Abnormal"); break;
    default: break;
  }
  return text;
}

// Bits 7 to 29 are not read.
HubStatusWordFields DecodeHubStatusWord(uint32_t word) {
  HubStatusWordFields f{};
  f.hub_sync_state = StatusField(word, 0, 2);
  f.hub_temperature = StatusField(word, 2, 2);
  f.hub_lidar_state = StatusField(word, 4, 1);
  f.hub_lidar_link_state = StatusField(word, 5, 1);
  f.hub_lidar_firmware_state = StatusField(word, 6, 1);
  f.hub_system_state = StatusField(word, 30, 2);
  return f;
}

// Unlike the sensor's tooltip this one can be empty: word 3 has sync state 3, which has no line,
// and no other bit set.
QString HubStatusWordTooltip(uint32_t word) {
  const HubStatusWordFields f = DecodeHubStatusWord(word);
  QString text;
  switch (f.hub_sync_state) {
    case 0: AppendStatusLine(text, "No synchronization signal"); break;
    case 1: AppendStatusLine(text, "1588 synchronization"); break;
    case 2: AppendStatusLine(text, "GPS synchronization"); break;
    default: break;
  }
  if (f.hub_temperature == 1) AppendStatusLine(text, "Temperature Exception");
  if (f.hub_temperature == 2) AppendStatusLine(text, "Temperature Extremely Exception");
  if (f.hub_lidar_state == 1) AppendStatusLine(text, "LiDAR State is Abnormal");
  if (f.hub_lidar_link_state == 1) AppendStatusLine(text, "LiDAR Connection is Abnormal");
  if (f.hub_lidar_firmware_state == 1) AppendStatusLine(text, "LiDAR Firmware is Abnormal");
  return text;
}
