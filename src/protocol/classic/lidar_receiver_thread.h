#pragma once
// Receiver worker of a classic-protocol client: takes the bytes out of the control worker's rings,
// extracts frames, queues each acknowledgement as a package for the engine, reports heartbeat answers
// and collects log and point data.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <vector>

#include "classic_defs.h"

class Lidar_ctrl_interface_thread;
class Lidar_pcl_interface_thread;
class Lidar_protocol;

class Lidar_receiver_thread : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxQueuedPackages = classic::kStoreSlots;

  // ack_fence: the engine's acknowledgement fence; acquired before a store slot is rewritten, so the
  // readers of the payload it held (done with it by then) are ordered before the new bytes.
  Lidar_receiver_thread(Lidar_ctrl_interface_thread* ctrl, Lidar_pcl_interface_thread* pcl,
                        std::shared_ptr<std::atomic<uint64_t>> ack_fence = nullptr);
  ~Lidar_receiver_thread() override;

  int get_one_package_detail(_GET_PACKAGE_MSG_DETAIL_& out);
  int output_log_data(unsigned char* dst, int capacity);
  int output_pcl_data(unsigned char* dst, int capacity);
  void clear_pcl_buffer();
  void add_pcl_get_data_signal_link(QObject* receiver, const char* member);
  void add_log_get_data_signal_link(QObject* receiver, const char* member);

  // Runs the control pass over bytes that arrived in the given socket session.
  void handle_ctrl_stream(const unsigned char* data, int length, uint32_t epoch);

 public slots:
  void data_handing_handle();
  void log_data_handing_handle();
  void serial_data_handing_hanlde();
  void msg_pcl_thread_handle();

 signals:
  void msg_get_package();
  void msg_heart_beat();
  void msg_need_get_data();
  void msg_need_get_log();

 private:
  void parse_frames(int length, uint32_t epoch, bool serial);

  Lidar_ctrl_interface_thread* m_ctrl;
  Lidar_pcl_interface_thread* m_pcl;
  std::shared_ptr<std::atomic<uint64_t>> m_ack_fence;
  std::unique_ptr<Lidar_protocol> m_parser;
  std::mutex m_queue_lock;
  std::mutex m_point_lock;
  std::mutex m_log_lock;
  std::vector<unsigned char> m_point;
  std::vector<unsigned char> m_point_staging;
  std::vector<unsigned char> m_log;
  std::vector<unsigned char> m_stream;
  std::vector<unsigned char> m_store;
  uint16_t m_slot = 0;
  std::deque<_GET_PACKAGE_MSG_DETAIL_> m_queue;
  int m_point_count = 0;
  int m_log_count = 0;
  int m_serial_carry = 0;
  bool m_point_signal_armed = true;
};
