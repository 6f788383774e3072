// Writes the seed corpora of the fuzz targets whose inputs are frames, packets or streams, from the
// project's own encoders and test builders: `tvk_fuzz_seeds <tests/fuzz/corpus>`. The seeds are checked in;
// run this again when a format changes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

#include "compute/packet_builder.h"
#include "playback/playback_fixture.h"
#include "protocol/classic/classic_commands.h"
#include "protocol/classic/lidar_protocol.h"
#include "protocol/crc_v1.h"
#include "protocol/classic/classic_frame_builder.h"
#include "protocol/sdk/sdk_protocol_parser.h"

namespace {

QString g_root;
int g_failed = 0;

void Write(const char* target, const char* name, const QByteArray& bytes) {
  QDir().mkpath(g_root + "/" + target);
  QFile f(g_root + "/" + target + "/" + name);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s/%s\n", target, name);
    ++g_failed;
  }
}

// ---- classic command answers and log frames ----

using classic_test::CommandFrame;
using classic_test::LogFrame;

void ClassicStreamSeeds() {
  using namespace classic_cmd;
  // Every answer kind the client reads: return code only, with values, long answers, pushes.
  const QByteArray ok("\x00", 1);
  const QByteArray words = QByteArray::fromHex("00010203040506070809");
  QByteArray answers;
  uint16_t seq = 1;
  for (uint8_t id : {kReadVersion, kEnterUpdate, kStartUpdate, kTransFirmware, kFinishUpdate, kRestart, kSetDeviceSn,
                     kGetDeviceSn, kEquipStatus}) {
    answers += CommandFrame(kCmdSetGeneral, id, seq++, id == kReadVersion || id == kGetDeviceSn ? words : ok);
  }
  for (uint8_t id : {kReadConfig, kWriteConfig, kSampleStatus, kApdSample, kResetLidar, kApdTemperature,
                     kApdHighVolt, kWorkMode, kTlsBrightness, kLaserVoltage, kLogSampleStatus, kConnect, kDisconnect,
                     kHeartbeat, kConnectAnswer, kSignalConfig, kGetFirmware, kMultiLaserEnable, kMultiApdEnable,
                     kMotorSpeed, kFanSpeed, kEncType, kCbStatus, kCbWorkMode, kCbPclEnable, kCbReadMotorConfig,
                     kCbWriteMotorConfig, kCbRead3to1Param, kCbReadExternalParam, kCbWriteExternalParam,
                     kCbReadLidarStatus, kCbInterfacePower, kCbSyncSigStatus, kCbWriteAllConfig, kCbEnterRoot,
                     kCbEnterUpdate, kCbStartUpdate, kCbTransFirmware, kCbFinishUpdate, kCbUpdateStatus}) {
    const bool long_answer = id == kReadConfig || id == kGetFirmware || id == kCbReadExternalParam;
    answers += CommandFrame(kCmdSetLidar, id, seq++, long_answer ? ok + QByteArray(64, '\x11') : ok + words);
  }
  Write("fuzz_classic_stream", "answers", answers);
  // Point frames of a serial link between answers, and a first-generation link's set.
  QByteArray points = CommandFrame(kCmdSetLidar, kPointData, 1, QByteArray(600, '\x22'));
  points += CommandFrame(kCmdSetLidarV0, kHeartbeat, 2, ok);
  points += CommandFrame(kCmdSetLidar, kPointData, 3, QByteArray(900, '\x33'));
  Write("fuzz_classic_stream", "points", points);
  // Log frames, one cut short at the end.
  QByteArray log = LogFrame(0x0102, "hello") + LogFrame(0x0304, QByteArray(40, 'x'));
  log += LogFrame(0x0506, "tail").left(7);
  Write("fuzz_classic_stream", "log", log);
}

// ---- SDK frames ----

QByteArray SdkFrame(int type, int seq, const QByteArray& payload) {
  SdkProtocolParser p;
  p.set_seq_num(seq);
  p.set_ack_type(char(type));
  QByteArray out(payload.size() + 64, '\0');
  const int n = p.AssembleSdkFrame(reinterpret_cast<const uint8_t*>(payload.constData()), payload.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), out.size());
  return out.left(n < 0 ? 0 : n);
}

QByteArray V1Frame(int seq, uint8_t set, uint8_t id, const QByteArray& payload) {
  SdkProtocolParser p;
  p.set_seq_num(seq);
  QByteArray out(payload.size() + 64, '\0');
  const int n = p.AssembleV1Frame(reinterpret_cast<const uint8_t*>(payload.constData()), payload.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), out.size(), char(set), char(id));
  return out.left(n < 0 ? 0 : n);
}

void SdkFrameSeeds() {
  // Answers (frame type 1) from the command set on: set, id, return code, answer bytes.
  QByteArray acks;
  acks += SdkFrame(1, 1, QByteArray::fromHex("000100"));                        // return code only
  acks += SdkFrame(1, 2, QByteArray::fromHex("01020007"));                      // one value byte
  acks += SdkFrame(1, 3, QByteArray::fromHex("00ff000b00") + "v1.2.3 b4 c5");   // firmware text
  acks += SdkFrame(1, 4, QByteArray::fromHex("010b0005000300"));                // configuration status
  acks += SdkFrame(1, 5, QByteArray::fromHex("010c00") + QByteArray(40, '\x01'));  // configuration values
  acks += SdkFrame(1, 6, QByteArray::fromHex("00e000") + "3GGDJ1234500101" + QByteArray(1, '\0') + "\x09");
  Write("fuzz_sdk_frames", "acks", acks);
  // Messages (frame type 2): the device's pushes, and a command as a device would see it.
  QByteArray msgs = SdkFrame(2, 7, QByteArray::fromHex("000300") + QByteArray(20, '\x05'));
  msgs += SdkFrame(0, 8, QByteArray::fromHex("0004"));
  Write("fuzz_sdk_frames", "messages", msgs);
  // Classic-style answers of the two firmware-mode entries: 0 and 0xA7 succeed.
  QByteArray v1 = V1Frame(9, 0, 0x07, QByteArray::fromHex("00")) + V1Frame(10, 0, 0xC0, QByteArray::fromHex("a7"));
  v1 += V1Frame(11, 0, 0x07, QByteArray::fromHex("05"));
  Write("fuzz_sdk_frames", "classic_style", v1);
}

// ---- points ----

void PointSeeds() {
  // Point decoder: control byte (colour mode, tag filter, highlight, one-byte prefix bit 3), containers byte
  // (bit 0 records, bit 1 display points, bit 2 indices), then packets. Each seed in two forms: all three
  // containers (the record path) and display points alone (the display path).
  const QByteArray all(1, char(0x07)), display(1, char(0x02));
  for (int type = 0; type < raw_packet::kDataTypeCount; ++type) {
    const QByteArray packet = test_packets::MakePatternPacket(type);
    const QByteArray control(1, char(type < 8 ? type : 0x30));
    Write("fuzz_point_decoder", qPrintable(QString("type%1_live").arg(type)), control + all + packet + packet);
    Write("fuzz_point_decoder", qPrintable(QString("type%1_display").arg(type)), control + display + packet + packet);
  }
  QByteArray recorded;
  for (int type = 0; type < raw_packet::kDataTypeCount; ++type) {
    recorded += char(type % 3);
    recorded += test_packets::MakePatternPacket(type);
  }
  const QByteArray recording_control(1, char(0x08 | 0x02));  // recording form (prefix), colour mode 2
  Write("fuzz_point_decoder", "recording_form_all_types", recording_control + all + recorded);
  Write("fuzz_point_decoder", "recording_form_display", recording_control + display + recorded);

  // Playback decoding: control byte (bit 0: version 1.0; colour mode, tag filter, window), then packages.
  QByteArray ver11(1, char(0x02));
  for (int type = 0; type < raw_packet::kDataTypeCount; ++type) ver11 += pbfix::Package(0, type, type);
  Write("fuzz_playback_decoding", "ver11_all_types", ver11);
  QByteArray ver11_window(1, char(0x40 | 0x04));
  for (int f = 0; f < 4; ++f) ver11_window += pbfix::Package(0, 2, f) + pbfix::Package(0, 8, f);
  Write("fuzz_playback_decoding", "ver11_window", ver11_window);
  QByteArray ver10(1, char(0x01 | 0x40));
  for (int f = 0; f < 3; ++f) ver10 += pbfix::OldPackage(0, f);
  Write("fuzz_playback_decoding", "ver10", ver10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = QString::fromLocal8Bit(argv[1]);
  ClassicStreamSeeds();
  SdkFrameSeeds();
  PointSeeds();
  return g_failed == 0 ? 0 : 1;
}
