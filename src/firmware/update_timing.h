#pragma once
// The waits and counts of the firmware-update state machines, and the stop that ends their waits.
// The defaults are the viewer's; tests pass shorter waits so that the machines run quickly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

struct UpdateTiming {
  int busy_retry_ms = 200;      // between upgrade requests answered busy
  int busy_tries = 10;          // upgrade requests at most
  int settle_ms = 500;          // pauses around reboots, disconnects and the end of an update
  int look_interval_ms = 200;   // between looks into the probe list
  int looks = 50;               // looks for a device that went away
  int hub_restart_looks = 200;  // looks for a hub after its own restart
  int progress_poll_ms = 500;   // between progress polls of an SDK upgrade
  int progress_polls = 1000;
  int init_first_ms = 1500;     // after reconnecting a restarted sensor, before watching it initialise
  int init_check_ms = 200;
  int init_checks = 600;
  int status_first_ms = 100;    // before the first status poll of a hub writing its sensors
  int status_poll_ms = 500;
  int status_answers = 1200;
  // Longest wait for an acknowledgement of the classic client (renewed by every erase report that advances);
  // the client's own time-outs come first, this ends waits for answers it never reports.
  int ack_timeout_ms = 60000;
  // Longest wait for a call that the worker thread hands to the GUI thread (connects block for a while).
  int gui_call_timeout_ms = 30000;
};

// Waits that end early once an update is told to stop (its handler is being deleted). Any thread.
// The sleep is cut into short slices that look at an atomic flag (clock-based waits on condition
// variables are not seen by the thread sanitizer).
class UpdateStop {
 public:
  // Sleeps for ms; false when the stop came first (or had come).
  bool Sleep(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (!stopped_.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return true;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
    return false;
  }
  void Stop() { stopped_.store(true); }
  bool Stopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};
