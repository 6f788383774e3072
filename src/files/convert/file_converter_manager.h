#pragma once
// Conversion engine: FileConverterManager is the facade on the GUI thread, ConverterTask runs each
// conversion on the converter thread and reports progress and one result code per request.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/worker_qthread.h"
#include "files/export_format.h"

class QThread;
class ConvertOperator;

// A recording to LAS or to CSV: the export formats' values.
enum ConvertType { kConvertToLas = int(ExportFormat::kLas), kConvertToCsv = int(ExportFormat::kCsv) };

class ConverterTask : public QObject {
  Q_OBJECT
 public:
  explicit ConverterTask(QObject* parent = nullptr);
  ~ConverterTask() override;

  bool IsConverting() const { return converting_.load(); }
  // Asks a running conversion to stop after its current frame (result code 6); any thread.
  void RequestStop() { stop_.store(true); }
  // Largest number of points a LAS target may take (tests lower it to reach the limit).
  void SetPointLimit(uint64_t limit) { point_limit_ = limit; }
  // Why the last run failed (empty after success).
  QString LastError() const;

  // 1 when the run may go on, -1 when it was refused (its result code already sent).
  int CheckSrcFile();
  int CheckDstFile();
  void InitOperator();
  // The conversion task of the last run (null before the first and after a refused source or target);
  // converter thread.
  const ConvertOperator* Operator() const { return operator_.get(); }

 public slots:
  // One run with the settings of this request.
  void MsgStartConvertHandle(int convert_type, QString src, QString dst);

 signals:
  void MsgConvertPercent(int percent);
  void MsgConvertError(int error_code);

 private:
  void Refuse(int code, bool with_progress, const QString& reason);

  std::atomic<bool> converting_{false};
  std::atomic<bool> stop_{false};
  QString src_file_name_;
  QString dst_file_name_;
  int convert_type_ = kConvertToLas;
  int recording_kind_ = 0;  // 0 not recognised, 1 version 1.0 (and "zub_V1.0"), 2 version 1.1
  std::unique_ptr<ConvertOperator> operator_;
  uint64_t point_limit_ = 4294967295ull;
  QString last_error_;  // written on the converter thread before the result code is sent
};

class FileConverterManager : public QObject {
  Q_OBJECT
 public:
  // The key under which the application core keeps the manager.
  static constexpr char kModuleName[] = "Tvk to las tool";

  explicit FileConverterManager(QObject* parent = nullptr);
  ~FileConverterManager() override;

  void SetConvertType(ConvertType type) { convert_type_ = type; }
  void SetConvertType(ExportFormat format) { convert_type_ = ConvertType(int(format)); }
  void SetSrcFileName(QString name) { src_file_name_ = name; }
  void SetDstFileName(QString name) { dst_file_name_ = name; }
  // Queues a run with the current type and names; progress and one result code follow.
  void StartConvert();
  // Stops a running conversion after its current frame; the target stays a valid file (result code 6).
  void StopConvert();
  bool IsConverting() const;
  ConverterTask* Task() const { return task_; }

 signals:
  void MsgStartConvert(int convert_type, QString src, QString dst);
  void MsgConvertPercent(int percent);
  void MsgConvertError(int error_code);

 private:
  void Constructor();

  WorkerQThread thread_;  // the converter thread
  ConverterTask* task_ = nullptr;
  ConvertType convert_type_ = kConvertToLas;
  QString src_file_name_;
  QString dst_file_name_;
};
