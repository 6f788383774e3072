#pragma once
// Command engine of one SDK client: the request list with deadlines counted in 100 ms ticks, the matching
// of acknowledgements to requests, the acknowledgement ring, the handshake, the 1000 ms heartbeat with its
// loss rule and the disconnect. Runs on the client's engine thread and owns the two socket workers.

#include <QByteArray>
#include <QMap>
#include <chrono>
#include <mutex>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/worker_qthread.h"
#include "base/timed_lock.h"
#include "sdk_cmd_thread.h"

class QThread;
class QTimer;
class SdkPclThread;

class SdkLidarTask : public QObject {
  Q_OBJECT

 public:
  struct MsgDetail_ {
    uint8_t wait_flag = 0;
    uint8_t cmd_set = 0;
    uint8_t cmd_id = 0;
    int32_t data_len = 0;
    uint16_t seq_num = 0;
    uint8_t data[1500] = {};
    uint64_t deadline = 0;
    int32_t status = 0;  // 0 pending, 1 done, -1 failed
  };

  static constexpr int kAckRingSlots = 1024;
  static constexpr int kAckSlotSize = 1500;
  static constexpr int kTickMs = 100;
  static constexpr int kHeartbeatMs = 1000;
  static constexpr int kHeartbeatMisses = 3;
  // Longest wait for a socket worker to bind or close its sockets; a stalled worker fails the request.
  static constexpr int kSocketWaitMs = 1500;

  SdkLidarTask();
  ~SdkLidarTask() override;

  // Links declared lost for unanswered heartbeats so far (any thread).
  uint64_t HeartbeatLosses() const { return heartbeat_losses_.load(); }
  // When the link was declared lost, in milliseconds of the steady clock; 0 while it holds (any thread). A new
  // handshake answered with return code 0 brings it back.
  int64_t LinkLostAtMs() const { return link_lost_at_ms_.load(); }
  // Heartbeat ticks that found the device's datagrams still unread in the command socket, and so counted no miss
  // (any thread).
  uint64_t TicksWaitingForReader() const { return ticks_waiting_for_reader_.load(); }

  // Called directly from the client's callers.
  int AddMsgToList(MsgDetail_ detail, int ticks);
  // Status of a request; -1 when absent. With timeout_ms >= 0 the list lock is tried that long and
  // -2 is returned when it could not be had.
  int GetMsgHanldeStatus(uint16_t seq_num, int timeout_ms = -1);
  int GetMsgDetail(uint16_t seq_num, MsgDetail_& detail);
  void RemoveMsg(uint16_t seq_num);

  int GetPclData(uint8_t* dst, int capacity);
  // On: reception at once. Off: at once, unless sampling was stopped since it last started; then every point
  // the device sent before it answered the stop is still taken: reception stays on until the answer plus
  // kStopGraceMs, and what the socket holds is read first. Without an answer it closes once the device has sent
  // nothing for kStopAnswerWaitMs (SdkPclThread::HoldReception).
  void SetPointRecvEnable(bool on);
  // A start or stop of sampling is asked for (before it is queued) with sequence number `seq`: a switch-off of
  // reception after a stop waits for the device from here on, even when the engine sends the stop later (a
  // busy machine). Only the answer with this number answers the stop: a late answer to the start before it
  // does not.
  void NoteSampleRequest(bool start, uint16_t seq);
  static constexpr int kStopAnswerWaitMs = 1000;
  static constexpr int kStopGraceMs = 50;
  int HostCmdPort() const;
  int HostPclPort() const;
  // Opens the multicast reset channel on the adapter with address `interface_ip` (0: the system's multicast
  // route) and waits (bounded) for the outcome: 1 open, -1 failed (ResetChannelError tells why).
  int InitResetFunction(uint32_t interface_ip = 0);
  QString ResetChannelError() const;
  void SetPointReceiveBuffer(int bytes);

  SdkCmdThread* CmdWorker() const { return cmd_worker_; }
  SdkPclThread* PclWorker() const { return pcl_worker_; }
  uint64_t TickCount() const { return tick_count_.load(); }
  bool Connected() const { return connected_.load(); }

 public slots:
  void MsgInitTickTimerHandle();
  void MsgNewCmdComeHandle(ushort seq_num);
  void MsgNewV1CmdComeHandle(ushort seq_num);
  void MsgNewDataRcvHandle();
  void MsgNewV1DataRcvHandle();
  void TickTimerTimeoutHandle();
  void HeartTimerTimeoutHandle();
  void MsgHeartBeatAckRcvHandle();

 signals:
  // data holds a copy of the frame's payload from the command set on (empty for a time-out, send failure,
  // heartbeat loss or the stop-sampling report); length is its size, -1 or 1 as documented in SdkLidar.
  void MsgCmdAck(uchar cmd_set, uchar cmd_id, QByteArray data, int length);
  void MsgInitCmdThread();
  void MsgDeleteCmdSocket();
  void MsgInitResetSock();
  void MsgInitPclThread();
  void MsgDeletePclSocket();

 private:
  void Constructor();
  void NormalCmdSendHandle(MsgDetail_& d);
  void LidarCmdSendHandle(MsgDetail_& d);
  void HubCmdSendHandle(MsgDetail_& d);
  void FailRequest(MsgDetail_& d);
  int SendMsgHandle(const MsgDetail_& d);
  int SendV1MsgHandle(const MsgDetail_& d);
  void AckRcvHandle(const SdkCmdThread::SdkFrameDetail& f, MsgDetail_& d, bool v1);
  void NormalMsgRcvHandle(const SdkCmdThread::SdkFrameDetail& f);
  void NormalHeartBeatHandle(const SdkCmdThread::SdkFrameDetail& f);
  int NormalBroadcastHandshake(const MsgDetail_& d);
  int NormalDisconnectDevice(const MsgDetail_& d);
  void StartHeartBeat();
  int NormalHeartBeat();
  uint8_t* StoreInRing(const uint8_t* data, int length);
  template <typename Pred>
  bool WaitFor(Pred pred, int timeout_ms);

  friend class SdkLidarTaskProbe;  // tests hold the list lock as a busy caller would
  std::mutex list_lock_;
  QMap<uint16_t, MsgDetail_> list_;
  std::atomic<uint64_t> tick_count_{0};
  std::atomic<uint64_t> heartbeat_losses_{0};
  std::atomic<int64_t> link_lost_at_ms_{0};
  std::atomic<uint64_t> ticks_waiting_for_reader_{0};
  QTimer* tick_timer_ = nullptr;
  QTimer* heart_timer_ = nullptr;
  std::vector<uint8_t> ack_ring_;
  int ring_index_ = 0;

  // Stop of sampling and its answer, for the reception window (GUI and engine threads).
  void NoteSampleAnswered(uint16_t seq);
  void ForgetStop();
  std::mutex stop_lock_;
  bool stopped_since_start_ = false;  // a stop was asked for since the last start
  bool stop_unanswered_ = false;
  uint16_t stop_seq_ = 0;  // the sequence number of the last start or stop asked for (read for a stop)
  bool close_waits_for_answer_ = false;
  std::chrono::steady_clock::time_point stop_answered_at_;

  std::atomic<bool> connected_{false};
  bool heartbeat_answered_ = false;
  int miss_count_ = 0;

  // The socket workers' threads; each worker is deleted on its thread as it ends.
  WorkerQThread cmd_thread_;
  WorkerQThread pcl_thread_;
  SdkCmdThread* cmd_worker_ = nullptr;
  SdkPclThread* pcl_worker_ = nullptr;
};
