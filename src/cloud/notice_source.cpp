/*
 * Holds the process-wide instance pointer, which the first registered object keeps until its
 * destructor clears it.
 */
#include "notice_source.h"

NoticeSource* NoticeSource::instance_ = nullptr;

NoticeSource::~NoticeSource() {
  if (instance_ == this) instance_ = nullptr;
}

NoticeSource* NoticeSource::Instance() { return instance_; }

void NoticeSource::RegisterNoticeSource() {
  if (!instance_) instance_ = this;
}
