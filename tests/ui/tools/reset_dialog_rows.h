#pragma once
// The reset dialog's list as the user reads it: each row's check box text, or the item's own text.
#include <QCheckBox>
#include <QListWidget>
#include <QStringList>

inline QStringList ResetDialogRows(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    auto* box = qobject_cast<QCheckBox*>(list->itemWidget(item));
    out << (box ? box->text() : item->text());
  }
  return out;
}
