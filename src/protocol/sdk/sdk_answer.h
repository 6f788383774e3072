#pragma once
// Reading of device answers as the client operations judge them. data holds the answer payload from the
// command set on (command set, command id, return code, answer bytes) and len its length; every read is
// checked against len.

#include <QString>
#include <cstdint>

namespace sdk_answer {

// Return code (byte 2), or -1 when the answer carries none.
int RetCode(const uint8_t* data, int len);
// One value byte after the return code; 1 when the return code is 0 and the byte is there, else -1.
int ValueByte(const uint8_t* data, int len, uint8_t& value);
// Firmware information: byte 2 return code, bytes 3-4 text length L, then L Latin-1 characters. Sets text
// for return code 0 and L > 0; -1 when L runs past the answer, else 1.
int FirmwareText(const uint8_t* data, int len, QString& text);
// Configuration-pair answer: return code, 16-bit key, error code. -1 when there is no return code;
// key and error code read -1 when the answer is too short to hold them.
int ConfigStatus(const uint8_t* data, int len, int& ret_code, int& error_key, int& error_code);
// Classic-style answer (payload after command set and id): 1 when the first byte is 0 or 0xA7.
int ClassicJudge(const uint8_t* data, int len);
// The whole answer into a caller's buffer of `capacity` bytes: 1 with `copied` set, -1 when it does not fit,
// the buffer is missing or (with `need_ok`) the return code is not 0.
int CopyOut(const uint8_t* data, int len, uint8_t* buffer, int capacity, bool need_ok, int& copied);

}  // namespace sdk_answer
