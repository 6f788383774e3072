#pragma once
// The formats the shown points and whole recordings are exported to: one value from the menu or dialog that
// chooses it to the writer that writes it, with the file ending and dialog filter of each.

#include <QString>

enum class ExportFormat { kLas = 0, kCsv = 1 };

struct ExportFormatInfo {
  ExportFormat format;
  const char* suffix;  // the file ending added to a chosen name that lacks it
  const char* filter;  // the file dialog's filter
};

inline constexpr ExportFormatInfo kExportFormats[] = {
    {ExportFormat::kLas, ".las", "*.las"},
    {ExportFormat::kCsv, ".csv", "*.csv"},
};

inline constexpr const ExportFormatInfo& ExportFormatInfoOf(ExportFormat format) {
  return kExportFormats[format == ExportFormat::kCsv ? 1 : 0];
}

// `name` with the format's ending added when it does not end with it already.
inline QString WithExportSuffix(QString name, ExportFormat format) {
  const QString suffix = QString::fromLatin1(ExportFormatInfoOf(format).suffix);
  if (!name.endsWith(suffix, Qt::CaseSensitive)) name += suffix;
  return name;
}
