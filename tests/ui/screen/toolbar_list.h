#pragma once
// A list (combo box) of the viewer's toolbars chosen as a user chooses: a click opens it, the keys pick the item.
#include <QString>
#include <functional>

#include "support/screen/viewer_process.h"
#include "support/screen/x_screen.h"

namespace toolbar_list {

// Chooses item `item` of the combo box `name` of the viewer (its main window `main`), whose text is then
// `text`. False with `why` saying what was not seen.
inline bool Choose(const screen::XScreen& x, const screen::ViewerProcess& viewer, const screen::WindowInfo& main,
                   const QString& name, int item, const QString& text, QString* why) {
  const auto until = [&](const std::function<bool()>& done) { return x.WaitWhileActive(done); };
  const auto fail = [&](const QString& what) {
    *why = name + QStringLiteral(" ") + what + QStringLiteral(": ") + x.WaitError();
    return false;
  };
  const auto list_open = [&] {
    return viewer.Widgets().FirstOfClass(QStringLiteral("QComboBoxPrivateContainer")).IsValid();
  };
  screen::WidgetEntry combo;
  if (!until([&] { return (combo = viewer.Widgets().First(name)).IsValid() && combo.enabled; }))
    return fail(QStringLiteral("enabled"));
  const quint64 popups = x.PopupsMapped();
  if (!x.Click(combo.Center())) return fail(QStringLiteral("clicked"));
  // Qt's list takes the release that ends the opening click for a choice of the item under the pointer (the
  // current one) and closes again when the GUI thread handles that release more than the double-click
  // interval after the press, as on a starved machine. The user then opens it with the keyboard (F4), which
  // no release follows.
  bool closed_again = false;
  if (!until([&] {
        closed_again = x.PopupsMapped() > popups && !x.PopupShown();
        return closed_again || list_open();
      }))
    return fail(QStringLiteral("open"));
  if (closed_again) {
    qInfo("the list of %s closed again as it opened: opened with the keyboard", qPrintable(name));
    if (!x.KeyTo(main.id, QStringLiteral("F4"))) return fail(QStringLiteral("F4"));
    if (!until(list_open)) return fail(QStringLiteral("open with F4"));
  }
  if (!x.Key(QStringLiteral("Home"))) return fail(QStringLiteral("Home"));
  for (int i = 0; i < item; ++i)
    if (!x.Key(QStringLiteral("Down"))) return fail(QStringLiteral("Down"));
  if (!x.Key(QStringLiteral("Return"))) return fail(QStringLiteral("Return"));
  if (!viewer.WaitForWidget(name, text).IsValid()) return fail(QStringLiteral("\"%1\" chosen").arg(text));
  return true;
}

}  // namespace toolbar_list
