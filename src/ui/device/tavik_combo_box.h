#pragma once
#include <QComboBox>

// A combo box that ignores the mouse wheel: a turn over it neither changes the selection nor reaches the
// parent (the event stays accepted, so an enclosing scroll area does not scroll either).
class TavikComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};
