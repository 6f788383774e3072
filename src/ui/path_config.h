#pragma once
// The folders the file dialogs start in, kept in the configuration's "path" group.
#include <QString>

// The stored value of `key`; empty when it is not stored (the dialog's default folder then).
QString PathConfigValue(const char* key);
// Stores the absolute folder of `file` under `key`.
void StorePathConfigFolder(const char* key, const QString& file);
