#pragma once
// The product name with its version: the main window's title and the about box's headline.
constexpr const char kViewerTitle[] = "Tavik Viewer 0.10.0";
