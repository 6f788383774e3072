#pragma once
// Records shared by the classic-protocol client: frame descriptors, packages, requests and their
// argument records. Argument records are copied with memcpy into and out of a request's byte area.
#include <cstddef>
#include <cstdint>
#include <cstring>

// One command frame taken from a stream.
struct _ORQ_LASER_STREAM_DESCRIPTOR_s_ {
  uint16_t cmd_id = 0;
  uint8_t cmd_set = 0;
  uint16_t payload_length = 0;
  uint16_t seq = 0;
  uint8_t ret_code = 0;
  uint8_t sender_type = 0;
  uint8_t sender_index = 0;
};

// One acknowledgement extracted by the receiver worker.
struct _GET_PACKAGE_MSG_DETAIL_ {
  uint32_t cmd_set = 0;
  uint32_t cmd_id = 0;
  uint32_t ret_code = 0;
  int32_t length = 0;        // payload bytes after the return code
  uint16_t seq = 0;
  unsigned char* data = nullptr;  // into the receiver's package store, just after the return code
  uint32_t epoch = 0;        // control-socket session the bytes arrived in
};

// Connect arguments.
struct _SOCKET_DETAIL_S_ {
  uint32_t device_ip = 0;    // host order
  uint16_t device_port = 0;
  uint16_t host_port = 0;    // written back by the engine
  uint8_t cmd_set = 0;
  uint8_t receiver_type = 0;
  uint8_t receiver_index = 0;
};

// Firmware-update arguments.
struct _UPDATE_FIRMWARE_DETIAL_S_ {
  uint8_t target = 0;
  uint32_t size = 0;
  unsigned char* data = nullptr;  // chunk, or the 16-byte MD5 digest for finish
  uint16_t chunk_length = 0;
  uint16_t chunk_number = 0;
  uint32_t start_timeout = 0;     // ticks
  uint8_t enter_option = 0;
  uint8_t enter_options[7] = {};
};

// Central-board per-sensor arguments.
struct _CB_LIDAR_PARAM_DETAIL {
  char code[16] = {};
  float roll = 0, pitch = 0, yaw = 0;
  int32_t x = 0, y = 0, z = 0;
  uint32_t config[2] = {};
  unsigned char* reply = nullptr;
  int32_t reply_size = 0;          // capacity of reply
};

// Configuration for all attached sensors; sent as its 21 bytes.
struct CB_LIDAR_CONFIG_DETAIL_t {
  uint8_t value = 0;
  uint8_t zero[4] = {};
  uint8_t data[16] = {};
};
static_assert(sizeof(CB_LIDAR_CONFIG_DETAIL_t) == 21, "config record is sent as it stands");

// APD calibration sample arguments.
struct _APD_CALIBRATION_DETAIL_ {
  uint16_t zero0 = 0;
  uint16_t value10 = 0;
  uint16_t zero1 = 0;
  uint16_t count = 0;
  unsigned char* dst = nullptr;
  int32_t dst_size = 0;
};

enum _ORQ_CB_POWER_STATUS : int32_t { CB_POWER_OFF = 0, CB_POWER_ON = 1 };

// One probed device.
struct _ORQ_LASER_PROBE_RES_s_ {
  uint8_t code[16] = {};
  uint32_t ip = 0;
  uint16_t port = 0;
  uint8_t cmd_set = 0;
  uint8_t sender_type = 0;
  uint8_t sender_index = 0;
};

// A destination buffer with its capacity, as stored in a request's argument area.
struct ClassicReplyBuffer {
  unsigned char* dst = nullptr;
  int32_t size = 0;
};

// A pending request of the command engine.
struct _msg_API_list_ {
  static constexpr int kArgSize = 1100;
  uint16_t seq = 0;
  uint32_t kind = 0;          // 0 normal, 1 special (serial), 13 lidar
  uint32_t id = 0;
  int32_t status = 0;         // 0 pending, 1 done, -1 failed, 2 busy (central-board start), or start answer
  uint32_t start_tick = 0;
  uint32_t deadline_tick = 0;
  uint32_t expected_ack = 0;  // ack type of the time-out signal
  uint32_t timeout_status = 0;
  uint8_t wait = 0;
  uint8_t args[kArgSize] = {};
  // Matching: the command id an answer must carry and the control-socket session it must arrive in.
  uint32_t answer_id = 0;
  uint32_t epoch = 0;
  uint8_t done = 0;           // the request has ended (a waiting caller may collect it)
  uint8_t reported = 0;       // a final signal was emitted

  template <typename T>
  void put(const T& v, size_t offset = 0) {
    static_assert(sizeof(T) <= kArgSize, "argument too large");
    if (offset + sizeof(T) <= size_t(kArgSize)) std::memcpy(args + offset, &v, sizeof(T));
  }
  template <typename T>
  T get(size_t offset = 0) const {
    T v{};
    if (offset + sizeof(T) <= size_t(kArgSize)) std::memcpy(&v, args + offset, sizeof(T));
    return v;
  }
};

namespace classic {
constexpr int kMaxPayload = 1010;
constexpr int kFrameOverhead = 13;
constexpr int kStoreSlots = 1024;
constexpr int kStoreSlotSize = 1024;
constexpr int kCtrlRingSize = 1 << 20;
constexpr int kPointRingSize = 2 << 20;
constexpr int kMaxDatagram = 65536;  // above the largest UDP payload: a read pass takes each datagram whole
constexpr uint16_t kDiscoveryPort = 50000;
constexpr int kLogPortOffset = 5001;
}  // namespace classic
