#pragma once
// Deletion of a QObject whose own handlers may run nested event loops (a local QEventLoop while a device
// answers, a modal message box): a deletion asked for inside such a loop would pull the object from under the
// handler that opened it. The owner holds one DeferredDeletion; each such handler holds a Scope while it
// runs. Request() deletes the owner later at once when no scope is open, otherwise the outermost scope does it
// as it closes. GUI thread (the owner's thread) only.
//
//   class Page : public QWidget { DeferredDeletion deletion_{this}; ... };
//   void Page::OnApply() { DeferredDeletion::Scope scope(deletion_); box.exec(); if (!scope.Alive()) return; ... }
//   page->deletion_.Request();   // from anywhere, also inside the box's loop
#include <QObject>
#include <QPointer>

class DeferredDeletion {
 public:
  explicit DeferredDeletion(QObject* owner) : owner_(owner) {}
  DeferredDeletion(const DeferredDeletion&) = delete;
  DeferredDeletion& operator=(const DeferredDeletion&) = delete;

  // Asks for the owner's deletion (deleteLater). True when it waits for open scopes to close.
  bool Request();
  bool Pending() const { return pending_; }
  bool Busy() const { return depth_ > 0; }

  // Marks a handler that may run a nested event loop for as long as it runs.
  class Scope {
   public:
    explicit Scope(DeferredDeletion& deletion);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // False once the deletion was asked for (or the owner is gone): the handler must end without touching it.
    bool Alive() const { return !owner_.isNull() && !deletion_->pending_; }

   private:
    QPointer<QObject> owner_;
    DeferredDeletion* deletion_;  // a member of *owner_: valid while owner_ is
  };

 private:
  QObject* owner_;
  int depth_ = 0;
  bool pending_ = false;
};
