#pragma once
// The firmware-update side of a simulated SDK device (sensor or hub), written from the wire formats:
// - the SDK upgrade commands (set 0, ids 0x20 request, 0x21 chunk, 0x22 finish, 0x23 progress) and the reboot
//   (0x0A);
// - the switch to the classic protocol that the classic-style enter commands on port 60000 order (0x00/0x07
//   for a sensor of model code 1 to 3 or a hub, 0x32/0xC0 for a hub's attached sensors): the device then
//   announces itself with classic broadcasts on UDP port 50000 and answers classic frames on its command
//   port: connect (0x21, answered as 0x24), disconnect, heartbeat, the firmware commands 7 to 11 (enter,
//   start with erase reports, chunks, MD5 finish, restart) and the hub-child commands 0xC0 to 0xC4 (enter
//   with the list of sensors, start, chunks, MD5 finish of the combined file, status poll);
// - a reboot or restart: silence for a while, then the device comes back announcing the SDK protocol (or the
//   classic one when scripted), a sensor reporting "initialising" with a progress in its heartbeats first.
// Each behaviour is scriptable: return codes, refusals, stalls (commands left unanswered), the reboot time.
// Lives on the device's thread; the views at the end may be read from any thread.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace tavik_sim {

class SimSdkSensor;

struct SimUpdateScript {
  // The classic-style enter commands switch a sensor of model code 1 to 3 or a hub to the classic protocol
  // (off: they are only answered, as by a device that does not take firmware this way).
  bool classic_switch = false;
  // ---- SDK upgrade (set 0, 0x20..0x23) ----
  QList<int> enter_codes;                  // return codes of successive upgrade requests, then 0 (2 = busy)
  QList<int> progress = {25, 50, 75, 100};  // progress answers; the last one repeats
  // ---- classic firmware commands ----
  QList<int> classic_enter_codes;  // return codes of successive enter commands (7, 0xC0), then 0
  QList<int> erase = {0, 50, 100};  // erase reports (return code 253) sent before the start answer (8)
  int erase_interval_ms = 20;
  int chunk_size = 512;             // chunk size the start answers announce (8, 0xC1)
  QMap<int, int> classic_refuse;    // classic command id -> return code
  QSet<int> classic_silent;         // classic command ids left unanswered
  // ---- chunks (SDK 0x21, classic 9 and 0xC2) ----
  int chunk_refuse_from = -1;  // refuse the chunk with this number (SDK: offset / 1024) and the ones after
  int chunk_refusals = -1;     // how many refusals from there (-1: all)
  // ---- reboot and restart ----
  int reboot_down_ms = -1;      // silence after a reboot or restart; -1: an SDK reboot is only answered and
                                // a restart comes back at once
  bool stays_away = false;      // after a reboot or restart the device never comes back
  bool classic_after_restart = false;  // come back announcing the classic protocol
  QList<int> init_words = {10, 29};    // after a restart: heartbeats report work state 0 with these words
  bool init_error = false;             // ... then work state 4 (error) in place of 1
  bool start_classic = false;          // the device starts in the classic protocol (firmware exception)
  // ---- a hub writing its attached sensors ----
  int child_step = 50;            // progress added per status poll
  QSet<QString> child_fail;       // sensors the hub reports as failed
  bool children_stall = false;    // the hub keeps reporting "still writing" without progress
  // version the device reports after a successful update (all 0: unchanged)
  uint8_t version_after[4] = {0, 0, 0, 0};
  void SetVersionAfter(uint8_t major, uint8_t minor, uint8_t patch, uint8_t build) {
    version_after[0] = major;
    version_after[1] = minor;
    version_after[2] = patch;
    version_after[3] = build;
  }
};

class SimUpdater : public QObject {
  Q_OBJECT

 public:
  enum Mode { kSdkMode = 0, kClassicMode = 1, kDown = 2 };

  explicit SimUpdater(SimSdkSensor* device);

  Mode CurrentMode() const { return Mode(mode_.load()); }
  // SDK commands 0x0A and 0x20..0x23 in SDK mode: fills the return code and the answer bytes; false for any
  // other command.
  bool SdkCommand(uint8_t cmd_id, const QByteArray& data, int& ret, QByteArray& answer);
  // After the answer to the SDK reboot: the device goes away.
  void AfterSdkAnswer(uint8_t cmd_set, uint8_t cmd_id);
  // A classic-style command on port 60000 was answered with `ret`: the enter commands switch the device to
  // the classic protocol.
  void ClassicStyleAnswered(uint8_t cmd_set, uint8_t cmd_id, const QByteArray& data, int ret);
  // Classic frames that reach the command port in classic mode.
  void ClassicDatagram(const QByteArray& datagram, const QHostAddress& from, quint16 from_port);
  // The discovery broadcast in the current mode; false when the SDK broadcast is due (SDK mode).
  bool Broadcast(const QHostAddress& to);
  // Heartbeat fields after a restart (work state 0 with a progress word, then 1 or 4); false otherwise.
  bool HeartbeatFields(uint8_t& work_state, uint32_t& status_word);

  // ---- views for tests (any thread) ----
  QByteArray ReceivedImage() const;  // the firmware bytes received by the last transfer, up to its size
  QStringList EnterList() const;     // the sensors the last child enter command listed
  int Reboots() const;               // reboots and restarts so far
  bool Verified() const;             // the last transfer passed its check (length, or MD5)

  // Classic device type byte of an SDK device type (its classic broadcasts).
  static int ClassicDeviceType(int sdk_device_type);

 private:
  void SendClassic(uint16_t seq, uint8_t cmd_set, uint8_t answer_id, uint8_t type_byte, int ret,
                   const QByteArray& data, const QHostAddress& to, quint16 port, int delay_ms = 0);
  void HandleClassic(uint16_t seq, uint8_t type_byte, uint8_t cmd_set, uint8_t cmd_id, const QByteArray& payload,
                     const QHostAddress& from, quint16 from_port);
  void StoreChunk(uint32_t offset, const QByteArray& bytes);
  bool RefuseChunk(int number);
  void GoDown(bool restart);
  void ComeBack(bool restart);
  void EnterClassic();
  void RecordChildren(const QByteArray& data);
  void BeginTransfer(uint32_t size);
  bool CheckDigest(const QByteArray& md5);
  // Parses the combined firmware file; model code -> version fields of its entry; false when it is not one.
  bool ParseCombined(QMap<int, QByteArray>& versions) const;
  QByteArray StatusAnswer();
  int TakeCode(QList<int>& codes);
  QByteArray ChunkSizeBytes() const;

  SimSdkSensor* device_;
  SimUpdateScript script_;
  std::atomic<int> mode_{kSdkMode};
  uint16_t broadcast_seq_ = 0;
  // transfer
  QByteArray image_;
  uint32_t expected_size_ = 0;
  int refusals_ = 0;
  bool installed_ = false;  // a verified image waits for the next reboot or restart
  // progress answers and initialisation after a restart
  int progress_index_ = 0;
  int init_index_ = -1;  // -1: no initialisation running
  // hub children
  QStringList children_;
  QMap<QString, int> child_progress_;
  QMap<QString, int> child_state_;
  QMap<int, QByteArray> child_versions_;
  bool status_done_ = false;
  // views
  mutable std::mutex view_mutex_;
  QByteArray view_image_;
  QStringList view_children_;
  int reboots_ = 0;
  bool verified_ = false;
};

}  // namespace tavik_sim
