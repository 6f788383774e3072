/*
 * Parses a tab-separated widget report and answers queries by name, text, class and place in the
 * parent tree. Read accepts an entry only when its id equals its position, which lets Parent look
 * it up by index. Window, IsInside and Nearest climb through Parent until it returns an invalid
 * entry. Results are copies from that one reading, so a newer report needs another Read.
 */
#include "screen_widgets.h"

#include <QFile>
#include <QRegularExpression>

namespace screen {

ScreenWidgets ScreenWidgets::Read(const QString& path) {
  ScreenWidgets out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray& line : lines) {
    const QList<QByteArray> f = line.split('\t');
    // Passes over the empty piece after the last newline and lines with too few fields.
    if (f.size() < 10) continue;
    WidgetEntry e;
    e.id = f[0].toInt();
    e.parent = f[1].toInt();
    e.class_name = QString::fromUtf8(f[2]);
    e.name = QString::fromUtf8(f[3]);
    e.geometry = QRect(f[4].toInt(), f[5].toInt(), f[6].toInt(), f[7].toInt());
    e.enabled = !f[8].contains('d');
    e.checked = f[8].contains('c');
    e.text = QString::fromUtf8(f[9]);
    // Ids 0, 1, 3 give an empty result, not the first two entries.
    if (e.id != out.entries_.size()) return ScreenWidgets();  // not a whole report
    out.entries_.append(e);
  }
  return out;
}

QList<WidgetEntry> ScreenWidgets::Find(const QString& name, const QString& text) const {
  // Anchored at both ends: "Save" does not match "Save as".
  const QRegularExpression re(QRegularExpression::anchoredPattern(text));
  QList<WidgetEntry> out;
  for (const WidgetEntry& e : entries_) {
    if (!name.isEmpty() && e.name != name) continue;
    if (!text.isEmpty() && !re.match(e.text).hasMatch()) continue;
    out.append(e);
  }
  return out;
}

WidgetEntry ScreenWidgets::First(const QString& name, const QString& text) const {
  const QList<WidgetEntry> found = Find(name, text);
  return found.isEmpty() ? WidgetEntry() : found.first();
}

WidgetEntry ScreenWidgets::FirstOfClass(const QString& class_name) const {
  for (const WidgetEntry& e : entries_)
    if (e.class_name == class_name) return e;
  return WidgetEntry();
}

WidgetEntry ScreenWidgets::Parent(const WidgetEntry& e) const {
  return e.parent >= 0 && e.parent < entries_.size() ? entries_.at(e.parent) : WidgetEntry();
}

WidgetEntry ScreenWidgets::Window(const WidgetEntry& e) const {
  WidgetEntry top = e;
  for (WidgetEntry p = Parent(e); p.IsValid(); p = Parent(p)) top = p;
  return top;
}

bool ScreenWidgets::IsInside(const WidgetEntry& e, const WidgetEntry& ancestor) const {
  // Starts at the parent, so an entry is not inside itself.
  for (WidgetEntry p = Parent(e); p.IsValid(); p = Parent(p))
    if (p.id == ancestor.id) return true;
  return false;
}

WidgetEntry ScreenWidgets::Nearest(const WidgetEntry& from, const QString& name) const {
  // Widens by one ancestor per round; within it the first match in report order wins, however deep
  // it lies.
  for (WidgetEntry ancestor = Parent(from); ancestor.IsValid(); ancestor = Parent(ancestor))
    for (const WidgetEntry& e : entries_)
      if (e.name == name && IsInside(e, ancestor)) return e;
  return WidgetEntry();
}

}  // namespace screen
