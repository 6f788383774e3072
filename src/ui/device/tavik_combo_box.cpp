/*
 * Accepts wheel events without passing them to QComboBox's own handler.
 */
#include "tavik_combo_box.h"

#include <QWheelEvent>

void TavikComboBox::wheelEvent(QWheelEvent* event) { event->accept(); }
