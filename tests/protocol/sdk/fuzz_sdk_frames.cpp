// libFuzzer target: SDK and classic-style frame extraction from a datagram, and the reading of every
// answer found in it as the client operations read them.
#include <QCoreApplication>
#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/sdk/sdk_answer.h"
#include "protocol/sdk/sdk_cmd_thread.h"
#include "protocol/sdk/sdk_protocol_parser.h"

namespace {
void RunAll(const uint8_t* data, size_t size);
}  // namespace

// Runs the pipeline on the raw input and on the input wrapped into valid frames (so the checksums do not
// keep the answer readers out of reach).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  RunAll(data, size);
  if (size > 0) {
    SdkProtocolParser p;
    p.set_seq_num(int(size));
    p.set_ack_type(char(data[0] % 3));
    std::vector<uint8_t> framed(2 * 2048 + size);
    const int n = int(size > 1387 ? 1387 : size) - 1;
    int len = p.AssembleSdkFrame(data + 1, n, framed.data(), 2048);
    if (len < 0) len = 0;
    const int m = int(size > 1000 ? 1000 : size) - 1;
    const int len2 = p.AssembleV1Frame(data + 1, m, framed.data() + len, 2048, char(data[0]), char(size));
    if (len2 > 0) len += len2;
    std::memcpy(framed.data() + len, data, size);
    RunAll(framed.data(), size_t(len) + size);
  }
  return 0;
}

namespace {
void RunAll(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  // raw extraction with a small output buffer (capacity limits are part of the checks)
  int len = int(buf.size());
  uint8_t out[1500];
  for (int guard = 0; len > 0 && guard < 100000; ++guard) {
    SdkFrameHeader h;
    const int n = SdkProtocolParser::DisassembleSdkFrame(buf.data(), len, h, out, 64 + int(size % 1437));
    if (n > 0) {
      QString text;
      uint8_t v = 0;
      int rc, key, err;
      sdk_answer::RetCode(out, n);
      sdk_answer::ValueByte(out, n, v);
      sdk_answer::FirmwareText(out, n, text);
      sdk_answer::ConfigStatus(out, n, rc, key, err);
    }
  }
  buf.assign(data, data + size);
  len = int(buf.size());
  for (int guard = 0; len > 0 && guard < 100000; ++guard) {
    V1FrameHeader h;
    const int n = SdkProtocolParser::DisassembleV1Frame(buf.data(), len, h, out, 1024);
    if (n > 0) sdk_answer::ClassicJudge(out, n);
  }
  // the worker's datagram analysis and the records it queues
  static SdkCmdThread* worker = new SdkCmdThread;
  buf.assign(data, data + size);
  worker->AnalyzeFrameData(buf.data(), int(buf.size()));
  buf.assign(data, data + size);
  worker->AnalyzeV1Data(buf.data(), int(buf.size()));
  SdkCmdThread::SdkFrameDetail d;
  while (worker->GetRcvData(d) == 1) {
    QString text;
    int rc, key, err;
    sdk_answer::FirmwareText(d.data, d.data_len, text);
    sdk_answer::ConfigStatus(d.data, d.data_len, rc, key, err);
  }
  while (worker->GetV1RcvData(d) == 1) sdk_answer::ClassicJudge(d.data, d.data_len);
}
}  // namespace
