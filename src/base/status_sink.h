#pragma once
// Where the two status-bar texts go (label 1: the point count, label 2: the file or recording state).
// Callable from any thread.
#include <QString>

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void ShowStatusText(int label, const QString& text) = 0;

  // Shows `text` on `label` of `sink`; nothing without a sink.
  static void Show(StatusSink* sink, int label, const QString& text) {
    if (sink != nullptr) sink->ShowStatusText(label, text);
  }
};
