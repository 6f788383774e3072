/*
 * Hands the process arguments to RunViewer, whose result becomes the exit status.
 */
#include "viewer_main.h"

int main(int argc, char** argv) { return RunViewer(argc, argv); }
