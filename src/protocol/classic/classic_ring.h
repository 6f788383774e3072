#pragma once
// Byte ring shared by one writer and one reader thread of the classic transport, under its own lock.
// The writer never waits for the reader: bytes not taken within one full ring of further data are
// overwritten. Each ring also carries the session number of the socket that filled it.
#include <mutex>
#include <cstdint>
#include <cstring>
#include <vector>

class ClassicByteRing {
 public:
  explicit ClassicByteRing(int size) : m_buf(size_t(size), 0), m_size(size) {}

  // Appends a chunk; a chunk as large as the ring is dropped whole.
  void append(const unsigned char* data, int n) {
    if (n <= 0 || n >= m_size) return;
    std::lock_guard<std::mutex> l(m_lock);
    const int first = qMin(n, m_size - m_write);
    std::memcpy(m_buf.data() + m_write, data, size_t(first));
    if (n > first) std::memcpy(m_buf.data(), data + first, size_t(n - first));
    m_write = (m_write + n) % m_size;
  }

  // Takes the bytes between the read and the write index, at most capacity of them.
  int take(unsigned char* dst, int capacity, uint32_t* epoch = nullptr) {
    std::lock_guard<std::mutex> l(m_lock);
    if (epoch) *epoch = m_epoch;
    if (!dst || capacity <= 0) return 0;
    int avail = m_write - m_read;
    if (avail < 0) avail += m_size;
    const int n = qMin(avail, capacity);
    const int first = qMin(n, m_size - m_read);
    std::memcpy(dst, m_buf.data() + m_read, size_t(first));
    if (n > first) std::memcpy(dst + first, m_buf.data(), size_t(n - first));
    m_read = (m_read + n) % m_size;
    return n;
  }

  void clear() {
    std::lock_guard<std::mutex> l(m_lock);
    m_read = m_write = 0;
  }

  // Empties the ring and starts a new session.
  uint32_t restart() {
    std::lock_guard<std::mutex> l(m_lock);
    m_read = m_write = 0;
    return ++m_epoch;
  }

  uint32_t epoch() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_epoch;
  }

  int size() const { return m_size; }

 private:
  std::mutex m_lock;
  std::vector<unsigned char> m_buf;
  int m_size;
  int m_write = 0;
  int m_read = 0;
  uint32_t m_epoch = 0;
};
