#pragma once
#include <QObject>

// The firmware subsystem's data manager; it holds no data yet.
class UpdateDataMgr : public QObject {
  Q_OBJECT
 public:
  UpdateDataMgr();
  ~UpdateDataMgr() override;
  UpdateDataMgr(const UpdateDataMgr&) = delete;
  UpdateDataMgr& operator=(const UpdateDataMgr&) = delete;

 private:
  class Internal;
  Internal* internal_ = nullptr;
};
