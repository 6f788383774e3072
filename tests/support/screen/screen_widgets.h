#pragma once
// Where the viewer's widgets lie on the screen, as the viewer executable reports them when started with
// TVK_WIDGET_REPORT (ViewerProcess does so): a test finds the button, switch or menu entry it means to click by
// its object name and text, as a user finds it by looking, and clicks it with the X pointer.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

namespace screen {

struct WidgetEntry {
  int id = -1;
  int parent = -1;
  QString class_name;  // "QCheckBox", ...; "QAction" for an entry of a toolbar or menu
  QString name;        // object name
  QRect geometry;      // on the screen
  bool enabled = true;
  bool checked = false;
  QString text;
  bool IsValid() const { return id >= 0; }
  QPoint Center() const { return geometry.center(); }
};

class ScreenWidgets {
 public:
  // Reads a report file; empty when there is none (yet).
  static ScreenWidgets Read(const QString& path);
  bool IsEmpty() const { return entries_.isEmpty(); }

  // Entries with object name `name` (empty: any) whose whole text matches `text` (a regular expression; empty:
  // any text), in report order (windows, then their widgets from the outside in).
  QList<WidgetEntry> Find(const QString& name, const QString& text = QString()) const;
  // The first of them, or an invalid entry.
  WidgetEntry First(const QString& name, const QString& text = QString()) const;
  // The first entry of class `class_name` (a combo box's open list: "QComboBoxPrivateContainer"), or invalid.
  WidgetEntry FirstOfClass(const QString& class_name) const;
  // The entry named `name` closest to `from`: inside its parent, else inside the parent's parent, and so on
  // (the connect switch of the row whose code label is `from`). Invalid when none.
  WidgetEntry Nearest(const WidgetEntry& from, const QString& name) const;
  WidgetEntry Parent(const WidgetEntry& e) const;
  // The top-level window holding `e` (itself when it is one).
  WidgetEntry Window(const WidgetEntry& e) const;
  // True when `e` lies inside `ancestor`.
  bool IsInside(const WidgetEntry& e, const WidgetEntry& ancestor) const;

 private:
  QVector<WidgetEntry> entries_;  // index = id
};

}  // namespace screen
