#pragma once

// The viewer's start-up and event loop (what `main` runs); returns the event loop's exit value.
int RunViewer(int& argc, char** argv);
