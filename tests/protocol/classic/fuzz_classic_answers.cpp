// libFuzzer target: the classic engine's answer rules. Each input is one request (kind, command id, waiting
// or not, the caller's reply buffer of some size) and one answer package to it (return code, payload of any
// length the receiver can produce, in a slot of the receiver's size). The rules may copy into the caller's
// buffer and hand the payload to the acknowledgement signal; the receiver of the signal reads what it is
// told, so every read and write stays inside the slot and the caller's buffer.
#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "protocol/classic/classic_args.h"
#include "protocol/classic/classic_defs.h"
#include "protocol/classic/lidarapi_impl.h"

namespace {

// Command ids with an answer rule, by kind (0 normal, 13 lidar).
const uint32_t kNormalIds[] = {1, 7, 8, 9, 10, 11, 80, 81, 255};
const uint32_t kLidarIds[] = {3,  18, 19, 20, 21, 22,  25,  26,  27,  28,  29,  30,  37,  38,  39,  40,  42,  43,
                              44, 161, 162, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 192, 193, 194, 195, 196};

LidarAPI_impl* Engine() {
  fuzz_support::EnsureApplication();
  static LidarAPI_impl* engine = [] {
    auto* e = new LidarAPI_impl;
    QObject::connect(e, &LidarAPI_impl::msg_API_ack, e,
                     [](int, int, unsigned char* b, int n) { fuzz_support::ReadAll(b, n); }, Qt::DirectConnection);
    QObject::connect(e, &LidarAPI_impl::msg_cb_status_changed, e,
                     [](unsigned char* b, int n) { fuzz_support::ReadAll(b, n); }, Qt::DirectConnection);
    return e;
  }();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  LidarAPI_impl* engine = Engine();
  const bool lidar = data[0] & 1;
  const bool wait = data[0] & 2;
  const bool cb_status = (data[0] & 0x0C) == 0x0C;
  const uint32_t id = lidar ? kLidarIds[data[1] % (sizeof(kLidarIds) / sizeof(kLidarIds[0]))]
                            : kNormalIds[data[1] % (sizeof(kNormalIds) / sizeof(kNormalIds[0]))];
  const uint32_t ret_code = data[2];
  const int reply_size = data[3] * 5;  // the caller's buffer: 0..1275 bytes
  const uint8_t arg_byte = data[4];
  data += 5;
  size -= 5;

  // The caller's reply buffer, exactly as large as it says.
  std::unique_ptr<unsigned char[]> reply(reply_size > 0 ? new unsigned char[size_t(reply_size)] : nullptr);
  _msg_API_list_ r;
  r.seq = 777;
  r.kind = lidar ? 13 : 0;
  r.id = id;
  r.wait = wait ? 1 : 0;
  r.expected_ack = id;
  const ClassicReplyBuffer dst{reply.get(), reply_size};
  switch (lidar ? 1000 + id : id) {
    case 1: r.put(ClassicArgU32x2Dst{1, 2, dst}); break;
    case 81: r.put(ClassicArgTypeDst{arg_byte, dst}); break;
    case 255: case 1038: case 1172: case 1196: r.put(dst); break;
    case 1018: r.put(ClassicArgConfig{0, uint32_t(reply_size), dst}); break;
    case 1021: {
      _APD_CALIBRATION_DETAIL_ a;
      a.dst = reply.get();
      a.dst_size = reply_size;
      r.put(a);
      break;
    }
    case 1165: case 1166: case 1167: case 1168: case 1170: {
      _CB_LIDAR_PARAM_DETAIL c;
      c.reply = reply.get();
      c.reply_size = reply_size;
      r.put(c);
      break;
    }
    default: r.put(arg_byte); break;
  }
  engine->add_api_list(r, 10);

  // The answer in a slot of the receiver's store, as the receiver hands it over: the payload after the return
  // code starts one byte into the slot and is at most classic::kMaxPayload - 1 bytes long.
  std::unique_ptr<unsigned char[]> slot(new unsigned char[classic::kStoreSlotSize]);
  std::memset(slot.get(), 0, classic::kStoreSlotSize);
  const int length = int(std::min<size_t>(size, classic::kMaxPayload - 1));
  std::memcpy(slot.get() + 1, data, size_t(length));
  _GET_PACKAGE_MSG_DETAIL_ p;
  p.cmd_set = lidar ? 13 : 0;
  p.cmd_id = cb_status ? 0xA0 : (lidar && id == 3 ? 36 : id);
  p.ret_code = ret_code;
  p.length = length;
  p.seq = r.seq;
  p.data = slot.get() + 1;
  p.epoch = 0;
  engine->handle_package(p);
  engine->remove_api_list(r.seq);
  return 0;
}
