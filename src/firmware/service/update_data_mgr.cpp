/*
 * Creates an empty helper object together with the manager and deletes it again with the manager.
 */
#include "update_data_mgr.h"

class UpdateDataMgr::Internal : public QObject {
 public:
  explicit Internal(UpdateDataMgr* owner) : owner_(owner) {}

 private:
  [[maybe_unused]] UpdateDataMgr* owner_;
};

UpdateDataMgr::UpdateDataMgr() : QObject(nullptr), internal_(new Internal(this)) {}

UpdateDataMgr::~UpdateDataMgr() { delete internal_; }
