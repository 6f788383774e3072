#pragma once
// Reader of the classic firmware file (the hub's and the classic-protocol sensors' firmware) and, in mode 0,
// of the hub's combined firmware file.
//
// Classic firmware file (little-endian):
//   0      1   not read
//   1      4   format word 0x01000001
//   5..8   4   version: fourth, third, second, first (major) field
//   9      1   must be 1
//   10    13   not read
//   23    16   MD5 digest sent to the device by the finish command
//   39     2   CRC-16 (classic frame CRC, seed 0x3692) of bytes 0..38
//   41     …   payload; the announced size is the file size minus 57 (header and 16 trailing bytes), yet the
//              reader delivers every byte from 41 to the end, the trailing 16 included.
// Mode 0 treats the whole file as payload (announced size = file size) and checks nothing but that it opens.
//
// One object serves one thread at a time; the file stays open from construction to destruction.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>

class FirmwareEncFile {
 public:
  static constexpr int kHeaderSize = 41;
  static constexpr int kTrailerSize = 16;
  static constexpr uint32_t kFormatWord = 0x01000001u;

  // mode 1: classic firmware file; mode 0: combined file; any other mode gives an unavailable file.
  FirmwareEncFile(const QString& path, int mode);
  ~FirmwareEncFile();
  FirmwareEncFile(const FirmwareEncFile&) = delete;
  FirmwareEncFile& operator=(const FirmwareEncFile&) = delete;

  bool IsFileAvailable() const { return available_; }
  // The announced size (mode 1: file size - 57, never below 0; mode 0: the file size).
  int Size() const { return size_; }
  // Reads up to len bytes from the read position into data and advances it; the count read (0 at the end,
  // -1 for a closed file or a negative length).
  int ReadFile(unsigned char* data, int len);
  // Mode 1: header bytes 23..38. Otherwise: the MD5 digest of the whole file (the read position is kept).
  void GetMd5(QByteArray& md5);
  // Read position back to 0.
  void Reset() { pos_ = 0; }

  // "%1.%2.%3%4" from header bytes 8, 7, 6, 5 (formed in mode 1 whatever the checks give).
  QString version_text;

 private:
  bool CheckFileEncHeader();

  bool available_ = false;
  QFile file_;
  int mode_ = 1;
  int size_ = 0;
  qint64 pos_ = 0;
  QString path_;
  unsigned char header_[kHeaderSize] = {};
};
