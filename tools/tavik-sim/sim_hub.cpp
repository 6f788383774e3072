/*
 * Answers the hub command set for a list of attached sensors and streams point packets on their
 * behalf. Three vectors run in parallel, one index per sensor: its slot entry, its settings and
 * its next packet number. Commands name a sensor by a 16-byte code field, which is turned into
 * that index before settings are read or written, and the point burst uses the same index together
 * with the slot power mask. One mutex guards all of this, because the list can be replaced while
 * commands and bursts are being served.
 */
#include "sim_hub.h"

#include <cstring>

namespace tavik_sim {

// Sensor ids follow the position in the list: codes A and B become ids 1 and 2. All heads share
// the slot, so switching off that slot's power silences them together.
QVector<SimHubSlot> MultiHeadSensor(uint8_t slot, const QStringList& head_codes, uint8_t lidar_type) {
  QVector<SimHubSlot> heads;
  for (int i = 0; i < head_codes.size(); ++i) {
    SimHubSlot h;
    h.slot = slot;
    h.sensor_id = uint8_t(i + 1);
    h.code = head_codes[i];
    h.lidar_type = lidar_type;
    heads.append(h);
  }
  return heads;
}

SimHub::SimHub(const SimSensorConfig& config, const QVector<SimHubSlot>& hub_slots, QObject* parent)
    : SimSdkSensor(config, parent), slots_(hub_slots), state_(hub_slots.size()), packet_no_per_slot_(hub_slots.size(), 0) {
  // Every sensor starts with keys 1 and 2 set. SetChildren gives new sensors the same two values,
  // so a change here has to be made there as well.
  for (auto& s : state_) {
    s.pairs.insert(1, QByteArray(1, '\0'));
    s.pairs.insert(2, QByteArray(1, '\1'));
  }
}

QVector<SimHubSlot> SimHub::Slots() const {
  // The list is copied under the lock, so the caller can walk through it while SetChildren
  // replaces the original.
  std::lock_guard<std::mutex> lock(children_mutex_);
  return slots_;
}

uint16_t SimHub::SlotPowerMask() const {
  std::lock_guard<std::mutex> lock(children_mutex_);
  return power_mask_;
}

// Builds the new vectors beside the old ones and matches sensors by code. Going from A, B to B, C
// moves B's settings and packet number from index 1 to index 0, while C starts at packet 0. Work
// state, status word and version belong to the slot entry and so come from the new list. The power
// mask is left as it is.
void SimHub::SetChildren(const QVector<SimHubSlot>& hub_slots) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  QVector<ChildState> state(hub_slots.size());
  QVector<quint64> numbers(hub_slots.size(), 0);
  for (int i = 0; i < hub_slots.size(); ++i) {
    int old = -1;
    for (int j = 0; j < slots_.size(); ++j)
      if (slots_[j].code == hub_slots[i].code) old = j;
    if (old >= 0) {
      state[i] = state_[old];
      numbers[i] = packet_no_per_slot_[old];
    } else {
      state[i].pairs.insert(1, QByteArray(1, '\0'));
      state[i].pairs.insert(2, QByteArray(1, '\1'));
    }
  }
  // All three are replaced under the same lock, since an index valid for one must be valid for the
  // others.
  slots_ = hub_slots;
  state_ = state;
  packet_no_per_slot_ = numbers;
}

// A later work-mode command overwrites the work state set here; status word and feature stay until
// the next call or a new list.
bool SimHub::SetChildStatus(const QString& code, uint8_t work_state, uint32_t status_word, uint8_t feature) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (auto& s : slots_) {
    if (s.code != code) continue;
    s.work_state = work_state;
    s.status_word = status_word;
    s.feature = feature;
    return true;
  }
  return false;
}

QMap<QString, quint64> SimHub::PacketsPerChild() const {
  std::lock_guard<std::mutex> lock(children_mutex_);
  QMap<QString, quint64> out;
  // Numbers start at 0 and go up by one per packet sent, so the next number is also the count so
  // far.
  for (int i = 0; i < slots_.size(); ++i) out.insert(slots_[i].code, packet_no_per_slot_[i]);
  return out;
}

QMap<QString, int> SimHub::ChildModels() const {
  std::lock_guard<std::mutex> lock(children_mutex_);
  QMap<QString, int> out;
  for (const auto& s : slots_) out.insert(s.code, s.lidar_type);
  return out;
}

void SimHub::SetChildVersion(const QString& code, const uint8_t version[4]) {
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (auto& s : slots_)
    if (s.code == code) std::memcpy(s.version, version, 4);
}

// Takes no lock: callers already hold children_mutex_, which is not recursive, so locking here
// would deadlock. Codes are compared over at most 16 characters, the width of the field in the
// messages.
int SimHub::IndexOf(const char* code_field) const {
  const QString code = CodeFromField(code_field);
  for (int i = 0; i < slots_.size(); ++i)
    if (slots_[i].code.left(16) == code) return i;
  return -1;
}

bool SimHub::Answer(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, QByteArray& a) {
  // Other command sets go to the base class before the lock is taken. ChildModels and
  // SetChildVersion lock the same mutex, so a base class that calls them would deadlock if it were
  // held here.
  if (cmd_set != 2) return SimSdkSensor::Answer(cmd_set, cmd_id, data, a);
  std::lock_guard<std::mutex> lock(children_mutex_);
  const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
  const int n = data.size();
  switch (cmd_id) {
    case 0x00:  // child list: count, per sensor code, model, version, slot, sensor id
      a.append(char(slots_.size()));
      for (const auto& s : slots_) {
        a.append(CodeField(s.code));
        a.append(char(s.lidar_type));
        a.append(reinterpret_cast<const char*>(s.version), 4);
        a.append(char(s.slot));
        a.append(char(s.sensor_id));
      }
      return true;
    case 0x01:   // work modes: count, per sensor code + mode -> count, per sensor result + code
    case 0x09:   // fan
    case 0x0B:   // return mode
    case 0x0D: {  // IMU rate
      const int count = n > 0 ? d[0] : 0;
      QByteArray entries;
      int answered = 0;
      // Each entry is a 16-byte code and one value byte after the leading count. The length check
      // stops at the last complete entry: a count of 3 in 40 bytes handles two, as the third would
      // need 52.
      for (int i = 0; i < count && 1 + 17 * (i + 1) <= n; ++i) {
        const char* field = data.constData() + 1 + 17 * i;
        const uint8_t v = d[1 + 17 * i + 16];
        const int idx = IndexOf(field);
        if (idx >= 0) {
          ChildState& c = state_[idx];
          if (cmd_id == 0x01) {
            c.mode = v;
            slots_[idx].work_state = v;  // the status poll reports the state of the mode last set
          }
          if (cmd_id == 0x09) c.fan = v;
          if (cmd_id == 0x0B) c.echo = v;
          if (cmd_id == 0x0D) c.imu = v;
        }
        // An unknown code still gets an entry, with result 1 and its code bytes echoed, so the
        // reply lines up with the request.
        entries.append(char(idx >= 0 ? 0 : 1));
        entries.append(data.mid(1 + 17 * i, 16));
        ++answered;
      }
      // The entries are collected separately because the count goes in front of them and is known
      // only after the loop.
      a.append(char(answered));
      a.append(entries);
      return true;
    }
    case 0x02:  // slot power
      // Slot n is bit n - 1: switching off slot 3 clears 0x004 and turns 0x1FF into 0x1FB. Other
      // slot numbers leave the mask alone. SendPointBurst reads the same mask, so the change takes
      // effect with the next burst.
      if (n >= 2 && d[0] >= 1 && d[0] <= 9) {
        if (d[1] != 0)
          power_mask_ = uint16_t(power_mask_ | (1u << (d[0] - 1)));
        else
          power_mask_ = uint16_t(power_mask_ & ~(1u << (d[0] - 1)));
      }
      return true;
    case 0x03: {  // extrinsic write: count, per sensor code + 24 bytes
      const int count = n > 0 ? d[0] : 0;
      // Entries are 40 bytes, a 16-byte code and 24 bytes stored unread, so one entry needs a
      // request of at least 41 bytes.
      for (int i = 0; i < count && 1 + 40 * (i + 1) <= n; ++i) {
        const int idx = IndexOf(data.constData() + 1 + 40 * i);
        if (idx >= 0) state_[idx].extrinsic = data.mid(1 + 40 * i + 16, 24);
      }
      return true;
    }
    case 0x04:  // extrinsics: count, per sensor one byte, code, 24 bytes
      a.append(char(slots_.size()));
      for (int i = 0; i < slots_.size(); ++i) {
        a.append(char(0));
        a.append(CodeField(slots_[i].code));
        // Adds exactly 24 bytes: the default has that length and writes are accepted only when
        // complete, so the entry size stays fixed.
        a.append(state_[i].extrinsic);
      }
      return true;
    case 0x05:  // status: count, per sensor code, work state, feature, status word
      a.append(char(slots_.size()));
      for (const auto& s : slots_) {
        a.append(CodeField(s.code));
        a.append(char(s.work_state));
        a.append(char(s.feature));
        AppendU32(a, s.status_word);
      }
      return true;
    case 0x06:
      if (n >= 1) ext_enable_ = d[0];
      return true;
    case 0x07: {
      const int count = n > 0 ? d[0] : 0;
      for (int i = 0; i < count && 1 + 17 * (i + 1) <= n; ++i) {
        const int idx = IndexOf(data.constData() + 1 + 17 * i);
        if (idx >= 0) state_[idx].rain = d[1 + 17 * i + 16];
      }
      return true;
    }
    case 0x08:
      AppendU16(a, power_mask_);
      return true;
    case 0x0A:
    case 0x0C:
    case 0x0E: {  // per-sensor values: count, per sensor return code, code, value
      const int count = n > 0 ? d[0] : 0;
      QByteArray entries;
      int answered = 0;
      for (int i = 0; i < count && 1 + 16 * (i + 1) <= n; ++i) {
        const int idx = IndexOf(data.constData() + 1 + 16 * i);
        entries.append(char(idx >= 0 ? 0 : 1));
        entries.append(data.mid(1 + 16 * i, 16));
        uint8_t v = 0;
        // Each read returns what the command one below it stored: 0x0A the value of 0x09, 0x0C
        // that of 0x0B, 0x0E that of 0x0D. An unknown sensor reads as 0 along with result 1.
        if (idx >= 0) v = cmd_id == 0x0A ? state_[idx].fan : (cmd_id == 0x0C ? state_[idx].echo : state_[idx].imu);
        entries.append(char(v));
        ++answered;
      }
      a.append(char(answered));
      a.append(entries);
      return true;
    }
    case 0x0F: {  // configuration pairs: per sensor code, u16 count, pairs
      int p = 0;
      while (p + 18 <= n) {
        const int idx = IndexOf(data.constData() + p);
        const int count = d[p + 16] | (d[p + 17] << 8);
        p += 18;
        for (int i = 0; i < count && p + 4 <= n; ++i) {
          const uint16_t key = uint16_t(d[p] | (d[p + 1] << 8));
          const int len = d[p + 2] | (d[p + 3] << 8);
          if (p + 4 + len > n) break;
          // Pairs for an unknown sensor are skipped but still stepped over, so the next sensor's
          // block is found. A pair with a one-byte value moves p by 5: two bytes of key, two of
          // length and the value.
          if (idx >= 0) state_[idx].pairs.insert(key, data.mid(p + 4, len));
          p += 4 + len;
        }
      }
      AppendU16(a, 0);
      a.append(char(0));
      return true;
    }
    case 0x10: {  // read configuration pairs: per sensor code, count byte, keys
      int p = 0;
      while (p + 17 <= n) {
        const int idx = IndexOf(data.constData() + p);
        const int count = d[p + 16];
        QByteArray block;
        block.append(char(0));
        block.append(data.mid(p, 16));
        block.append(QByteArray(3, '\0'));
        p += 17;
        QByteArray pairs;
        int pc = 0;
        for (int i = 0; i < count && p + 2 <= n; ++i, p += 2) {
          const uint16_t key = uint16_t(d[p] | (d[p + 1] << 8));
          // A key that was never set reads as a single zero byte, the same as for an unknown
          // sensor. A new sensor asked for keys 1, 2 and 7 returns 0, 1 and 0.
          const QByteArray v = idx >= 0 ? state_[idx].pairs.value(key, QByteArray(1, '\0')) : QByteArray(1, '\0');
          AppendU16(pairs, key);
          AppendU16(pairs, uint16_t(v.size()));
          pairs.append(v);
          ++pc;
        }
        // Counts the keys actually read, which is fewer than announced when the request ends
        // early.
        AppendU16(block, uint16_t(pc));
        block.append(pairs);
        a.append(block);
      }
      return true;
    }
    default:
      // Nothing has been added to the answer at this point.
      return false;
  }
}

void SimHub::SendPointBurst(quint64 count) {
  // Held for the whole burst, so the list and the power mask cannot change between two steps of
  // it.
  std::lock_guard<std::mutex> lock(children_mutex_);
  for (quint64 i = 0; i < count; ++i) {
    for (int j = 0; j < slots_.size(); ++j) {
      const int slot = slots_[j].slot;
      // A sensor without power keeps its packet number, so its sequence continues without a gap
      // when the slot is switched on again.
      if (slot < 1 || slot > 9 || !(power_mask_ & (1u << (slot - 1)))) continue;
      PacketIds ids;
      ids.slot = slots_[j].slot;
      ids.sensor_id = slots_[j].sensor_id;
      // Derived from the position in the list: with a hub index of 5 the third sensor gets 7.
      ids.sensor_index = config_.sensor_index + uint32_t(j);
      SendPoint(BuildPointPacket(config_.data_type, ids, packet_no_per_slot_[j]++));
    }
    // Counts steps, not packets: it advances once per round however many sensors were sent, even
    // if none was.
    ++packet_no_;
  }
}

}  // namespace tavik_sim
