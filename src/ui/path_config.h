#pragma once
// The folders the file dialogs start in, kept in the configuration's "path" group.
#include <QString>

class ConfigManager;

// The stored value of `key` in `config` (may be null); empty when it is not stored (the dialog's default
// folder then).
QString PathConfigValue(const ConfigManager* config, const char* key);
// Stores the absolute folder of `file` under `key` in `config` (may be null: nothing is stored).
void StorePathConfigFolder(ConfigManager* config, const char* key, const QString& file);
