#pragma once
// A hook for tests of the real executable, off unless the environment asks for it: with TVK_WIDGET_REPORT set
// to a file path, the viewer keeps in that file where its visible widgets and toolbar and menu entries lie on
// the screen, so that a test driving the viewer with the X pointer finds what it means to click, as a user finds
// it by looking. Nothing is written, and nothing runs, without the variable.
//
// The file is replaced whole (never seen half written) whenever its content changes, checked four times a
// second. One line per widget or entry, tab-separated:
//   id  parent-id  class  object-name  x  y  width  height  flags  text
// ids number the lines of one report (a top-level window's parent is -1); x, y are global screen coordinates;
// flags hold 'd' for a disabled item and 'c' for a checked one ('-' for neither); the text is a label's or
// button's text, a combo box's current text, an entry's text or a window's title. A table view's line holds
// its number of rows; it is followed by one line for each of its rows that the view shows (class
// "QTableViewRow", object name the row's header text, the row's rectangle on the screen, the shown columns'
// cell texts joined by " | ").
class QObject;

// Starts the report when TVK_WIDGET_REPORT names a file. Call once the QApplication exists; the report ends
// with `parent`.
void StartWidgetReport(QObject* parent);
