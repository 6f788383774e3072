#include "deferred_deletion.h"

bool DeferredDeletion::Request() {
  pending_ = true;
  if (depth_ > 0) return true;  // the outermost scope deletes the owner as it closes
  owner_->deleteLater();
  return false;
}

DeferredDeletion::Scope::Scope(DeferredDeletion& deletion) : owner_(deletion.owner_), deletion_(&deletion) {
  ++deletion.depth_;
}

DeferredDeletion::Scope::~Scope() {
  if (owner_.isNull()) return;
  if (--deletion_->depth_ == 0 && deletion_->pending_) owner_->deleteLater();
}
