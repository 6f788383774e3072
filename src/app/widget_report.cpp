/*
 * Writes a tab-separated snapshot of the visible widgets to the file named by TVK_WIDGET_REPORT,
 * and does nothing when that variable is unset or empty. A timer builds a fresh report on each
 * tick, walking down from the visible top-level windows, and replaces the file when the text
 * differs from the last one written. Everything hangs on the timer, so reports need a running
 * event loop.
 */
#include "widget_report.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QTableView>
#include <QHeaderView>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <memory>

namespace {

constexpr int kCheckMs = 250;

// Tabs and line breaks separate the report's fields and records, so each one inside a text becomes
// a space.
QString OneLine(QString text) {
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text;
}

class Report {
 public:
  QString Text() {
    out_.clear();
    next_id_ = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) Widget(w, -1);
    return out_;
  }

 private:
  // Appends one record of ten fields. The flags combine, so a disabled, checked box gives "dc";
  // "-" stands for neither and keeps the field from being empty.
  void Line(int id, int parent, const char* class_name, const QString& name, const QRect& global, bool enabled,
            bool checked, const QString& text) {
    QString flags;
    if (!enabled) flags += QLatin1Char('d');
    if (checked) flags += QLatin1Char('c');
    if (flags.isEmpty()) flags = QStringLiteral("-");
    QTextStream(&out_) << id << '\t' << parent << '\t' << class_name << '\t' << OneLine(name) << '\t' << global.x()
                       << '\t' << global.y() << '\t' << global.width() << '\t' << global.height() << '\t' << flags
                       << '\t' << OneLine(text) << '\n';
  }

  // The window test comes first, so a top-level widget of any class reports its title. A table
  // gives its model's row count, including rows scrolled out of view.
  static QString TextOf(QWidget* w) {
    if (w->isWindow()) return w->windowTitle();
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* table = qobject_cast<QTableView*>(w))
      return table->model() ? QStringLiteral("%1 rows").arg(table->model()->rowCount(table->rootIndex())) : QString();
    return QString();
  }

  // The rows of a table that its viewport shows, top to bottom, with the cells of the shown columns.
  void TableRows(QTableView* table, int parent) {
    const QAbstractItemModel* model = table->model();
    if (!model) return;
    const QRect viewport = table->viewport()->rect();
    const int first = table->rowAt(0);
    if (first < 0) return;
    // No row reaches the bottom edge when the table is short: with five 30-pixel rows in a
    // 300-pixel viewport, rowAt(299) gives -1 and the last row becomes 4.
    int last = table->rowAt(viewport.height() - 1);
    if (last < 0) last = model->rowCount(table->rootIndex()) - 1;
    const QHeaderView* columns = table->horizontalHeader();
    for (int row = first; row <= last; ++row) {
      if (table->isRowHidden(row)) continue;
      QStringList cells;
      for (int visual = 0; visual < columns->count(); ++visual) {
        // Going by visual position keeps the cells in screen order after columns have been moved.
        const int column = columns->logicalIndex(visual);
        if (table->isColumnHidden(column)) continue;
        cells << model->index(row, column, table->rootIndex()).data().toString();
      }
      // A first row that is partly scrolled out has a negative y here, so its rectangle starts
      // above the viewport.
      const QRect local(0, table->rowViewportPosition(row), viewport.width(), table->rowHeight(row));
      Line(next_id_++, parent, "QTableViewRow", model->headerData(row, Qt::Vertical).toString(),
           QRect(table->viewport()->mapToGlobal(local.topLeft()), local.size()), table->isEnabled(), false,
           cells.join(QStringLiteral(" | ")));
    }
  }

  void Widget(QWidget* w, int parent) {
    // The id is taken before descending, so a parent's line precedes its children's and has the
    // smaller id.
    const int id = next_id_++;
    auto* button = qobject_cast<QAbstractButton*>(w);
    Line(id, parent, w->metaObject()->className(), w->objectName(),
         QRect(w->mapToGlobal(QPoint(0, 0)), w->size()), w->isEnabled(), button && button->isChecked(), TextOf(w));
    // Entries of toolbars and menus have no widget of their own (or one without a name): list them apart.
    auto* toolbar = qobject_cast<QToolBar*>(w);
    auto* menubar = qobject_cast<QMenuBar*>(w);
    auto* menu = qobject_cast<QMenu*>(w);
    if (toolbar || menubar || menu) {
      for (QAction* a : w->actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        const QRect local = toolbar ? toolbar->actionGeometry(a)
                                    : menubar ? menubar->actionGeometry(a) : menu->actionGeometry(a);
        if (local.isEmpty()) continue;
        QString text = a->text();
        text.remove(QLatin1Char('&'));
        Line(next_id_++, id, "QAction", a->objectName(), QRect(w->mapToGlobal(local.topLeft()), local.size()),
             a->isEnabled(), a->isChecked(), text);
      }
    }
    if (auto* table = qobject_cast<QTableView*>(w)) TableRows(table, id);
    for (QObject* child : w->children()) {
      auto* cw = qobject_cast<QWidget*>(child);
      // Child windows such as dialogs are skipped because Text() reaches them as top-level
      // widgets; descending here would list them twice.
      if (cw && !cw->isWindow() && cw->isVisible()) Widget(cw, id);
    }
  }

  QString out_;
  int next_id_ = 0;
};

}  // namespace

void StartWidgetReport(QObject* parent) {
  const QString path = qEnvironmentVariable("TVK_WIDGET_REPORT");
  if (path.isEmpty()) return;
  auto* timer = new QTimer(parent);
  timer->setInterval(kCheckMs);
  // Shared between ticks through the pointer, since the lambda's own captures are const.
  auto last = std::make_shared<QString>();
  QObject::connect(timer, &QTimer::timeout, timer, [path, last] {
    Report report;
    const QString text = report.Text();
    if (text == *last) return;
    // QSaveFile replaces the target on commit, so a reader never meets a half-written report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.toUtf8());
    // Remembered after a successful commit only, so a failed write is tried again on the next
    // tick.
    if (file.commit()) *last = text;
  });
  timer->start();
}
