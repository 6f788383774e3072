// Writes the user manual as a PDF: tavik-manual-pdf MANUAL.md OUT.pdf
// The Markdown text is laid out by QTextDocument (A4, page numbers at the foot); the title page and every
// chapter (level-2 heading) start a page. Runs without a display.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavik-manual-pdf MANUAL.md OUT.pdf\n");
    return 2;
  }
  const QString in_path = QString::fromLocal8Bit(argv[1]);
  const QString out_path = QString::fromLocal8Bit(argv[2]);
  QFile in(in_path);
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "tavik-manual-pdf: %s: %s\n", argv[1], qPrintable(in.errorString()));
    return 1;
  }
  QTextDocument doc;
  doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(in_path).absolutePath() + QLatin1Char('/')));
  doc.setMarkdown(QString::fromUtf8(in.readAll()));
  if (doc.isEmpty()) {
    std::fprintf(stderr, "tavik-manual-pdf: %s holds no text\n", argv[1]);
    return 1;
  }
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    if (format.headingLevel() != 2) continue;
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor(block).setBlockFormat(format);
  }

  // Written next to the target and renamed over it once complete: an interrupted build leaves no half PDF.
  QSaveFile out(out_path);
  if (!out.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "tavik-manual-pdf: %s: %s\n", argv[2], qPrintable(out.errorString()));
    return 1;
  }
  {
    QPdfWriter writer(&out);
    writer.setTitle(QStringLiteral("Tavik Viewer User Manual"));
    writer.setCreator(QStringLiteral("Tavik Viewer"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    doc.print(&writer);
  }
  if (!out.commit()) {
    std::fprintf(stderr, "tavik-manual-pdf: %s: %s\n", argv[2], qPrintable(out.errorString()));
    return 1;
  }
  return 0;
}
