/*
 * Plays the device's side of a firmware update, over both the SDK protocol and the classic one.
 * The current mode decides which applies: an upgrade collects chunks into one image buffer, a
 * finish command checks it, and a reboot takes the device down and brings it back, with a new
 * version if the install completed. The script supplies refusals, delays, progress values and what
 * follows a restart. The order is enter, start, chunks, finish, then progress polls or a restart,
 * since a start clears what the previous transfer left. Results for other threads are copied under
 * view_mutex_.
 */
#include "sim_update.h"

#include <QCryptographicHash>
#include <QTimer>
#include <QUdpSocket>
#include <cstring>

#include "protocol/crc_v1.h"
#include "sim_protocol.h"
#include "sim_sdk_sensor.h"

namespace tavik_sim {

namespace {
// Little-endian read: bytes 00 04 00 00 give 1024. A field that does not fit gives 0, so a short
// request reads as size or offset 0 instead of running past the buffer.
uint32_t Le32(const QByteArray& b, int at) {
  if (at < 0 || at + 4 > b.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const QByteArray& b, int at) {
  if (at < 0 || at + 2 > b.size()) return 0;
  // Both bytes go through uint8_t because char may be signed, and a byte such as 0x80 would
  // otherwise spread its sign into the high bits.
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
constexpr int kSdkChunk = 1024;  // largest SDK chunk; chunk numbers of the SDK path count in these

// Classic command ids.
constexpr uint8_t kConnect = 0x21, kConnectAnswer = 0x24, kDisconnect = 0x22, kHeartbeat = 0x23;
constexpr uint8_t kEnter = 7, kStart = 8, kChunk = 9, kFinish = 10, kRestart = 11;
constexpr uint8_t kChildEnter = 0xC0, kChildStart = 0xC1, kChildChunk = 0xC2, kChildFinish = 0xC3,
                  kChildStatus = 0xC4;
}  // namespace

// Reads the device's config_, so that member must be set before the updater is created.
SimUpdater::SimUpdater(SimSdkSensor* device) : QObject(device), device_(device), script_(device->config_.update) {
  if (script_.start_classic) mode_.store(kClassicMode);
}

// The classic protocol numbers device types differently: SDK type 6 is announced as 8. Unlisted
// types become 0x7F.
int SimUpdater::ClassicDeviceType(int sdk_device_type) {
  switch (sdk_device_type) {
    case 0: return 5;  // hub
    case 1: return 0;  // Corra
    case 2: return 1;  // Dravo
    case 3: return 4;  // Essal
    case 4: return 6;  // second-generation hub
    case 5: return 7;
    case 6: return 8;
    case 7: return 9;
    default: return 0x7F;
  }
}

// Uses up one scripted code per call and gives 0 once the list is empty, so {5, 3} refuses two
// attempts and accepts the third.
int SimUpdater::TakeCode(QList<int>& codes) { return codes.isEmpty() ? 0 : codes.takeFirst(); }

QByteArray SimUpdater::ChunkSizeBytes() const {
  QByteArray b;
  AppendU16(b, uint16_t(script_.chunk_size));
  return b;
}

// Clearing installed_ means a reboot in the middle of a new transfer keeps the old version. The
// image view still shows the last finished transfer until the next finish command.
void SimUpdater::BeginTransfer(uint32_t size) {
  expected_size_ = size;
  image_.clear();
  refusals_ = 0;
  installed_ = false;
  progress_index_ = 0;
  std::lock_guard<std::mutex> lock(view_mutex_);
  verified_ = false;
}

void SimUpdater::StoreChunk(uint32_t offset, const QByteArray& bytes) {
  // Bytes beyond the announced size are kept too (the last chunk may be padded); the check trims them.
  const qint64 end = qint64(offset) + bytes.size();
  // A chunk ending beyond 64 MiB is dropped without an error to the caller; the size check at
  // finish then finds the image short.
  if (end > 64 * 1024 * 1024) return;
  if (image_.size() < end) image_.resize(int(end));
  std::memcpy(image_.data() + offset, bytes.constData(), size_t(bytes.size()));
}

// With chunk_refuse_from 3 and chunk_refusals 2, chunks 0 to 2 pass, chunk 3 is refused twice and
// its third attempt passes. A negative chunk_refusals refuses without limit; a negative
// chunk_refuse_from turns refusing off.
bool SimUpdater::RefuseChunk(int number) {
  if (script_.chunk_refuse_from < 0 || number < script_.chunk_refuse_from) return false;
  if (script_.chunk_refusals >= 0 && refusals_ >= script_.chunk_refusals) return false;
  ++refusals_;
  return true;
}

// Hashes just the announced size: for 1500 bytes sent as two full 1024-byte chunks, the last 548
// bytes are cut off first. The views are updated on failure too, so a bad image can be inspected.
bool SimUpdater::CheckDigest(const QByteArray& md5) {
  const QByteArray body = image_.left(int(expected_size_));
  const bool ok = body.size() == int(expected_size_) && QCryptographicHash::hash(body, QCryptographicHash::Md5) == md5;
  std::lock_guard<std::mutex> lock(view_mutex_);
  view_image_ = body;
  verified_ = ok;
  return ok;
}

// ---- SDK mode ----

bool SimUpdater::SdkCommand(uint8_t cmd_id, const QByteArray& data, int& ret, QByteArray& answer) {
  switch (cmd_id) {
    // Only acknowledged here; AfterSdkAnswer carries out the reboot, because a device that is
    // already down could not answer.
    case 0x0A:  // reboot
      ret = 0;
      return true;
    case 0x20:  // upgrade request: a, b, payload length u32, model
      ret = TakeCode(script_.enter_codes);
      // A refused request leaves the state of the previous transfer as it was.
      if (ret == 0) BeginTransfer(Le32(data, 2));
      return true;
    case 0x21: {  // chunk: offset u32, length u32, byte, 3 zero bytes, data
      const uint32_t offset = Le32(data, 0);
      const uint32_t length = Le32(data, 4);
      // The length limit is tested before the sum, so 12 + length cannot wrap around. Offset 3072
      // counts as chunk 3 for the scripted refusals.
      if (RefuseChunk(int(offset / kSdkChunk)) || length > kSdkChunk || int(12 + length) > data.size()) {
        ret = 1;
        return true;
      }
      StoreChunk(offset, data.mid(12, int(length)));
      ret = 0;
      return true;
    }
    case 0x22: {  // finish: a, b, 256-byte block
      // Accepted; Verified() tells whether the whole announced payload arrived.
      const QByteArray body = image_.left(int(expected_size_));
      std::lock_guard<std::mutex> lock(view_mutex_);
      view_image_ = body;
      // 258 is the two leading bytes plus the 256-byte block; the result rests on lengths alone.
      verified_ = data.size() >= 258 && body.size() == int(expected_size_);
      ret = 0;
      return true;
    }
    case 0x23: {  // progress
      if (script_.progress.isEmpty()) script_.progress = {100};
      // Each poll reports the next scripted value and the last one repeats: {10, 60, 100} reaches
      // 100 on the third poll. Only a reported 100 marks the image installed, which ComeBack needs
      // to change the version.
      const int p = script_.progress.value(qMin(progress_index_, script_.progress.size() - 1));
      ++progress_index_;
      if (p == 100) installed_ = true;
      ret = 0;
      answer.append(char(uint8_t(p)));
      return true;
    }
    default:
      return false;
  }
}

// A negative reboot_down_ms without stays_away means the reboot is acknowledged but not carried
// out. Passing false brings the device back in SDK mode without the initialisation heartbeats.
void SimUpdater::AfterSdkAnswer(uint8_t cmd_set, uint8_t cmd_id) {
  if (cmd_set == 0 && cmd_id == 0x0A && (script_.reboot_down_ms >= 0 || script_.stays_away)) GoDown(false);
}

// Return codes other than 0 and 167 mean the request was turned down, so the mode stays as it is.
void SimUpdater::ClassicStyleAnswered(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, int ret) {
  if (ret != 0 && ret != 167) return;
  const int type = device_->config_.device_type;
  const bool hub = type == 0 || type == 4;
  if (cmd_set == 0x32 && cmd_id == 0xC0 && hub) {
    // The list is recorded even when the script does not switch to classic mode.
    RecordChildren(data);
    if (script_.classic_switch) EnterClassic();
  }
  // Sensors of model codes 1 to 3 and hubs take their own firmware over the classic protocol.
  if (cmd_set == 0x00 && cmd_id == 0x07 && (hub || (type >= 1 && type <= 3)) && script_.classic_switch) EnterClassic();
}

void SimUpdater::RecordChildren(const QByteArray& data) {
  // 1, then the count and one 16-byte code field per sensor
  QStringList list;
  const int n = data.size() > 1 ? uint8_t(data[1]) : 0;
  // Stops at the last complete field: a count of 3 in a 34-byte request yields two codes, as 2 + 2
  // * 16 = 34. An empty request clears the list.
  for (int k = 0; k < n && 2 + 16 * (k + 1) <= data.size(); ++k) list.append(CodeFromField(data.constData() + 2 + 16 * k));
  children_ = list;
  std::lock_guard<std::mutex> lock(view_mutex_);
  view_children_ = list;
}

void SimUpdater::EnterClassic() {
  mode_.store(kClassicMode);
  device_->StopSampling();
}

// Returns false in SDK mode, where nothing is sent here. True also covers the silent cases, when
// the device is down or its command socket is closed.
bool SimUpdater::Broadcast(const QHostAddress& to) {
  const int mode = mode_.load();
  if (mode == kSdkMode) return false;
  if (mode == kDown || device_->cmd_socket_ == nullptr) return true;
  QByteArray payload = CodeField(device_->config_.code);
  payload.append(char(ClassicDeviceType(device_->config_.device_type)));
  AppendU16(payload, device_->config_.cmd_port);
  const QByteArray frame = BuildV1Frame(broadcast_seq_++, 0x32, 0x21, payload, 0x00);
  device_->cmd_socket_->writeDatagram(frame, to, 50000);
  return true;
}

// Steps through init_words, one per heartbeat, with work state 0. With two words, the third
// heartbeat reports state 1 and ends the sequence, or state 4 on every further heartbeat if
// init_error is set. At index -1 it returns false and leaves both outputs untouched.
bool SimUpdater::HeartbeatFields(uint8_t& work_state, uint32_t& status_word) {
  if (init_index_ < 0) return false;
  if (init_index_ < script_.init_words.size()) {
    work_state = 0;
    status_word = uint32_t(script_.init_words[init_index_++]);
    return true;
  }
  // Initialised: an error for good, else the normal heartbeat from now on.
  work_state = script_.init_error ? 4 : 1;
  status_word = 0;
  if (!script_.init_error) init_index_ = -1;
  return true;
}

// ---- reboot ----

void SimUpdater::GoDown(bool restart) {
  // Set first, so that classic answers still waiting on a timer find the device down and are
  // dropped.
  mode_.store(kDown);
  device_->StopSampling();
  {
    std::lock_guard<std::mutex> lock(view_mutex_);
    ++reboots_;
  }
  // With stays_away no timer is started and the device remains down. A negative delay counts as 0
  // here, since classic restarts arrive without the check made for SDK reboots.
  if (!script_.stays_away)
    QTimer::singleShot(qMax(0, script_.reboot_down_ms), this, [this, restart] { ComeBack(restart); });
}

void SimUpdater::ComeBack(bool restart) {
  if (installed_) {
    const uint8_t* v = script_.version_after;
    // An all-zero version_after leaves the reported version unchanged. The device's own mutex is
    // taken because other threads read version_.
    if (v[0] || v[1] || v[2] || v[3]) {
      std::lock_guard<std::mutex> lock(device_->mutex_);
      std::memcpy(device_->version_, v, 4);
    }
    installed_ = false;
  }
  device_->ForgetHost();
  // Initialisation heartbeats follow a classic restart only, and not for device type 0.
  init_index_ = restart && device_->config_.device_type != 0 ? 0 : -1;
  mode_.store(script_.classic_after_restart && restart ? kClassicMode : kSdkMode);
}

// ---- classic mode ----

void SimUpdater::ClassicDatagram(const QByteArray& datagram, const QHostAddress& from, quint16 from_port) {
  for (const V1Frame& f : ParseV1Frames(datagram)) {
    SimReceived r;
    r.channel = SimReceived::kClassicMode;
    r.frame_type = f.type_byte;
    r.seq = f.seq;
    r.cmd_set = f.cmd_set;
    r.cmd_id = f.cmd_id;
    r.data = f.payload;
    r.from = from;
    r.from_port = from_port;
    device_->Log(r);
    // Frames are logged before this check, so those arriving outside classic mode show up in the
    // log but get no answer.
    if (mode_.load() != kClassicMode) continue;
    HandleClassic(f.seq, f.type_byte, f.cmd_set, f.cmd_id, f.payload, from, from_port);
  }
}

void SimUpdater::SendClassic(uint16_t seq, uint8_t cmd_set, uint8_t answer_id, uint8_t type_byte, int ret,
                             const QByteArray& data, const QHostAddress& to, quint16 port, int delay_ms) {
  QByteArray payload(1, char(uint8_t(ret)));
  payload.append(data);
  // Marks the frame as an answer and keeps bits 5 and 6 of the request's type byte: 0x20 becomes
  // 0xA0.
  const QByteArray frame = BuildV1Frame(seq, cmd_set, answer_id, payload, uint8_t(0x80 | (type_byte & 0x60)));
  // Captures by value because it may run after this call has returned; mode and socket are looked
  // at when sending, as either may have changed during the delay.
  auto send = [this, frame, to, port] {
    if (mode_.load() == kDown || device_->cmd_socket_ == nullptr) return;
    device_->SendAnswer(frame, to, port, device_->cmd_socket_);
  };
  if (delay_ms > 0)
    QTimer::singleShot(delay_ms, this, send);
  else
    send();
}

void SimUpdater::HandleClassic(uint16_t seq, uint8_t type_byte, uint8_t cmd_set, uint8_t cmd_id,
                               const QByteArray& payload, const QHostAddress& from, quint16 from_port) {
  if (script_.classic_silent.contains(cmd_id)) return;
  const int refused = script_.classic_refuse.value(cmd_id, 0);
  // A code in classic_refuse overrides the result and drops the data. An id of 0 means the answer
  // carries the request's own command id.
  auto answer = [&](int ret, const QByteArray& data = QByteArray(), uint8_t id = 0, int delay = 0) {
    SendClassic(seq, cmd_set, id != 0 ? id : cmd_id, type_byte, refused != 0 ? refused : ret,
                refused != 0 ? QByteArray() : data, from, from_port, delay);
  };
  switch (cmd_id) {
    case kConnect:
      answer(0, QByteArray(), kConnectAnswer);
      return;
    case kDisconnect:
    case kHeartbeat:
      answer(0);
      return;
    case kEnter:
      // The scripted code is used up even when classic_refuse replaces it in the answer.
      answer(TakeCode(script_.classic_enter_codes));
      return;
    case kChildEnter: {
      const int ret = TakeCode(script_.classic_enter_codes);
      if (ret == 0 && refused == 0) RecordChildren(payload);
      answer(ret);
      return;
    }
    case kStart:
    case kChildStart: {  // target, size u32, 8 zero bytes
      if (refused == 0) BeginTransfer(Le32(payload, 1));
      int delay = 0;
      if (cmd_id == kStart && refused == 0) {
        // With erase {0, 50} and an interval of 200 ms, busy answers leave at 0 and 200 ms and the
        // final one at 400 ms, all with the request's sequence number.
        for (int e : script_.erase) {  // "busy, erasing e %"
          QByteArray d = ChunkSizeBytes();
          d.append(char(uint8_t(e)));
          SendClassic(seq, cmd_set, cmd_id, type_byte, 253, d, from, from_port, delay);
          delay += script_.erase_interval_ms;
        }
      }
      QByteArray d = ChunkSizeBytes();
      d.append(char(100));
      answer(0, d, 0, delay);
      return;
    }
    case kChunk:
    case kChildChunk: {  // target, chunk number u32, chunk length u16, chunk
      const uint32_t number = Le32(payload, 1);
      const uint16_t length = Le16(payload, 5);
      // 7 is the target byte, the 4-byte number and the 2-byte length.
      if (refused != 0 || RefuseChunk(int(number)) || 7 + length > payload.size()) {
        SendClassic(seq, cmd_set, cmd_id, type_byte, refused != 0 ? refused : 1, QByteArray(), from, from_port);
        return;
      }
      // The offset comes from the scripted chunk size, not from this chunk's length, so a shorter
      // last chunk still lands in its place.
      StoreChunk(number * uint32_t(script_.chunk_size), payload.mid(7, length));
      answer(0);
      return;
    }
    case kFinish: {  // target, MD5 of the image
      const bool ok = CheckDigest(payload.mid(1, 16));
      if (ok && refused == 0) installed_ = true;
      answer(ok ? 0 : 1);
      return;
    }
    case kChildFinish: {
      QMap<int, QByteArray> versions;
      // The digest must match before the container is parsed. installed_ stays unset, so the hub
      // keeps its own version; the sensors get theirs from StatusAnswer.
      const bool ok = CheckDigest(payload.mid(1, 16)) && ParseCombined(versions);
      if (ok && refused == 0) {
        child_versions_ = versions;
        child_progress_.clear();
        child_state_.clear();
        for (const QString& c : children_) {
          child_progress_[c] = 0;
          child_state_[c] = 0;
        }
        status_done_ = false;
      }
      answer(ok ? 0 : 1);
      return;
    }
    case kChildStatus:
      answer(0, StatusAnswer());
      // StatusAnswer has just updated status_done_, so the poll that reports the end also triggers
      // the restart. The zero timer lets the remaining frames of this datagram be handled before
      // the mode changes.
      if (status_done_ && refused == 0) QTimer::singleShot(0, this, [this] { GoDown(true); });
      return;
    case kRestart:
      answer(0);
      if (refused == 0) QTimer::singleShot(0, this, [this] { GoDown(true); });
      return;
    default:
      answer(0);
      return;
  }
}

// Walks an 11-byte header, whose last byte is a CRC8 over the first ten, then entries of model
// byte, length, a byte that must be 1 and a 4-byte version. Each length includes its 10-byte entry
// header, so entries of 110 and 60 bytes need a total of 181. On failure the map may be partly
// filled.
bool SimUpdater::ParseCombined(QMap<int, QByteArray>& versions) const {
  const QByteArray& b = image_;
  const int total = int(expected_size_);
  if (total < 11 || b.size() < total || Le32(b, 0) != 0x4A534655u || int(Le32(b, 4)) != total || b[8] != 1)
    return false;
  if (uint8_t(b[10]) != Get_CRC8_Check_Sum(reinterpret_cast<const uint8_t*>(b.constData()), 10, CRC8_INIT))
    return false;
  const int entries = uint8_t(b[9]);
  int p = 11;
  for (int i = 0; i < entries; ++i) {
    if (p + 10 > total) return false;
    const uint32_t len = Le32(b, p + 1);
    // Widened to 64 bits so that a huge length cannot overflow the sum and pass the check.
    if (len < 10 || qint64(p) + len > total || b[p + 5] != 1) return false;
    versions.insert(uint8_t(b[p]), b.mid(p + 6, 4));
    p += int(len);
  }
  return p == total;
}

// Each poll moves the work forward: with child_step 40 a sensor reports 40, 80, then 100 and takes
// its new version. States are 0 writing, 1 failed, 2 done.
QByteArray SimUpdater::StatusAnswer() {
  const QMap<QString, int> models = device_->ChildModels();
  bool writing = false;
  bool failed = false;
  for (const QString& c : children_) {
    int& p = child_progress_[c];
    int& s = child_state_[c];
    if (s == 0 && !script_.children_stall) {
      // A sensor fails if the script says so, if it is not attached, or if the image has no entry
      // for its model.
      if (script_.child_fail.contains(c) || !models.contains(c) || !child_versions_.contains(models.value(c))) {
        s = 1;
      } else {
        p = qMin(100, p + script_.child_step);
        if (p >= 100) {
          s = 2;
          const QByteArray v = child_versions_.value(models.value(c));
          device_->SetChildVersion(c, reinterpret_cast<const uint8_t*>(v.constData()));
        }
      }
    }
    writing = writing || s == 0;
    failed = failed || s == 1;
  }
  QByteArray a;
  a.append(char(0));
  // Overall state: 0 while a sensor is still writing, then 1 if one failed, else 2.
  a.append(char(writing ? 0 : failed ? 1 : 2));
  const int n = qMin(children_.size(), 56);
  a.append(char(n));
  for (int k = 0; k < n; ++k) {
    const QString& c = children_[k];
    a.append(CodeField(c));
    a.append(char(uint8_t(child_progress_.value(c))));
    a.append(char(uint8_t(child_state_.value(c))));
  }
  // Failed sensors count as finished, so the restart follows them too; with children_stall, listed
  // sensors still writing hold it back.
  status_done_ = !writing;
  return a;
}

// ---- views ----

QByteArray SimUpdater::ReceivedImage() const {
  // Holds the image as of the last finish command, not the chunks of a transfer under way.
  std::lock_guard<std::mutex> lock(view_mutex_);
  return view_image_;
}

QStringList SimUpdater::EnterList() const {
  std::lock_guard<std::mutex> lock(view_mutex_);
  return view_children_;
}

int SimUpdater::Reboots() const {
  std::lock_guard<std::mutex> lock(view_mutex_);
  return reboots_;
}

bool SimUpdater::Verified() const {
  std::lock_guard<std::mutex> lock(view_mutex_);
  return verified_;
}

}  // namespace tavik_sim
