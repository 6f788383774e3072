// libFuzzer target: the SDK client's reading of answers beyond the shared answer helper. Each input is one
// pending request (command set and id, waiting or not) and a datagram framed as the device would send it:
// the engine matches it (acknowledgement, heartbeat or message), copies it into the request or the
// acknowledgement ring and signals it; the caller's copy into its buffer follows. Every signalled answer is
// read whole, so reads and writes stay inside the records and buffers.
#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "protocol/sdk/sdk_answer.h"
#include "protocol/sdk/sdk_cmd_thread.h"
#include "protocol/sdk/sdk_lidar_task.h"
#include "protocol/sdk/sdk_protocol_parser.h"

namespace {
SdkLidarTask* Task() {
  fuzz_support::EnsureApplication();
  static SdkLidarTask* task = [] {
    auto* t = new SdkLidarTask;
    QObject::connect(t, &SdkLidarTask::MsgCmdAck, t,
                     [](uchar, uchar, QByteArray data, int length) {
                       if (length > data.size()) __builtin_trap();
                       fuzz_support::ReadAll(data.constData(), data.size());
                     },
                     Qt::DirectConnection);
    return t;
  }();
  return task;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 4096) return 0;
  SdkLidarTask* task = Task();
  const uint8_t cmd_set = data[0] % 3;
  const uint8_t cmd_id = data[1];
  const uint8_t wait = data[2] & 1;
  const uint8_t frame_type = (data[2] >> 1) % 3;
  const int capacity = data[3] * 6;
  const uint16_t seq = uint16_t(100 + data[4]);
  data += 5;
  size -= 5;

  SdkLidarTask::MsgDetail_ request;
  request.wait_flag = wait;
  request.cmd_set = cmd_set;
  request.cmd_id = cmd_id;
  request.seq_num = seq;
  task->AddMsgToList(request, 10);

  // The datagram: one frame with the input as its payload (so that its checksums pass), then the raw input.
  SdkProtocolParser parser;
  parser.set_seq_num(seq);
  parser.set_ack_type(char(frame_type));
  std::vector<uint8_t> datagram(2048 + size);
  int n = parser.AssembleSdkFrame(data, int(std::min<size_t>(size, 1387)), datagram.data(), 2048);
  if (n < 0) n = 0;
  std::memcpy(datagram.data() + n, data, size);
  // The worker queues one record per frame and signals the engine for each (queued to this thread).
  task->CmdWorker()->AnalyzeFrameData(datagram.data(), n + int(size));
  QCoreApplication::sendPostedEvents();

  SdkLidarTask::MsgDetail_ answer;
  if (task->GetMsgDetail(seq, answer) == 1) {
    if (answer.data_len < 0 || answer.data_len > int(sizeof(answer.data))) __builtin_trap();
    std::unique_ptr<uint8_t[]> buffer(capacity > 0 ? new uint8_t[size_t(capacity)] : nullptr);
    int copied = 0;
    sdk_answer::CopyOut(answer.data, answer.data_len, buffer.get(), capacity, (cmd_id & 1) != 0, copied);
    uint8_t value = 0;
    QString text;
    int rc, key, err;
    sdk_answer::ValueByte(answer.data, answer.data_len, value);
    sdk_answer::FirmwareText(answer.data, answer.data_len, text);
    sdk_answer::ConfigStatus(answer.data, answer.data_len, rc, key, err);
  }
  task->RemoveMsg(seq);
  return 0;
}
