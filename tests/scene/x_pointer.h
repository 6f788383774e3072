#pragma once
// The pointer of the X display the test runs on, moved and pressed through the X server's test extension: Qt
// receives these events as it receives a user's, from the X server through its event queue, while the test's
// own code may still be running (a render in progress).
#include <QPoint>

namespace x_pointer {

// The display opens and has the test extension.
bool Available();
// Moves the pointer to `global` (screen pixels); sent to the server at once.
void MoveTo(QPoint global);
// Presses or releases the left button where the pointer is; sent at once.
void LeftButton(bool down);

}  // namespace x_pointer
