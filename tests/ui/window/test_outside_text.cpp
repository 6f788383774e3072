// Text from outside the program shows as text wherever it appears: markup in a broadcast code, a serial, a
// file name or a notice shows literally (the widget's text format is checked, or the text a rich-text widget
// renders), and control characters show as escapes, so a name with a line feed stays on one line.
#include <QJsonObject>
#include <QLabel>
#include <QTextDocument>
#include <QTreeWidgetItem>
#include <QTest>
#include <functional>
#include <memory>

#include "app/status_bar_printer.h"
#include "app/viewer_core.h"
#include "base/prompts/user_prompts.h"
#include "cloud/widgets/announcement_sub_window.h"
#include "firmware/update_firmware_list_item_widget.h"
#include "support/wait_until.h"
#include "ui/device/device_list_item_child_lidar_widget.h"
#include "ui/device/device_list_item_hub_widget.h"
#include "ui/device/device_list_item_lidar_widget.h"
#include "ui/tvk_manager_window.h"
#include "ui/viewer_mainwindow.h"

namespace {

const QString kMarkup = QStringLiteral("<h1>XX</h1><b>Y");
// A line feed after a carriage return, a tab, a C0 character, DEL, a C1 character and the Unicode line
// separator.
const QString kControls = QStringLiteral("a\r\nb\tc") + QChar(0x01) + QChar(0x7F) + QChar(0x85) + QChar(0x2028) +
                          QStringLiteral("d");
const QString kControlsShown = QStringLiteral("a\\r\\nb\\tc\\x01\\x7F\\x85\\u2028d");
const QString kControlsLines = QStringLiteral("a\nb\\tc\\x01\\x7F\\x85\\u2028d");

// Where a place shows its outside text: the label, whether it is a rich-text one (a link), and what keeps it
// alive while the test looks.
struct Shown {
  QLabel* label = nullptr;
  bool rich = false;
  std::vector<std::shared_ptr<void>> keep;
  ~Shown() {
    while (!keep.empty()) keep.pop_back();  // a row goes before the item it sits in
  }
};

template <class T>
T* Keep(Shown& s, T* object) {
  s.keep.push_back(std::shared_ptr<T>(object));
  return object;
}

using Place = std::function<void(const QString& outside, Shown& shown)>;

}  // namespace
Q_DECLARE_METATYPE(Place)

class TestOutsideText : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    core_.reset(new ViewerCore(ViewerCore::Bare{}));
    core_->status_bar_printer_ = new StatusBarPrinter;
  }
  void cleanupTestCase() {
    core_->status_bar_printer_->Shutdown();
    delete core_->status_bar_printer_;
    core_->status_bar_printer_ = nullptr;
    core_.reset();
  }

  void shownAsText_data() {
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QString>("expected");  // what the place shows, as text

    const auto row_label = [](QWidget* row, const char* name, Shown& s) {
      s.label = row->findChild<QLabel*>(QLatin1String(name));
    };
    const Place sensor_row = [row_label](const QString& code, Shown& s) {
      auto* item = Keep(s, new QTreeWidgetItem);
      row_label(Keep(s, new DeviceListItemLidarWidget(6, code, item, nullptr)), "label_device_id", s);
    };
    const Place hub_row = [row_label](const QString& code, Shown& s) {
      auto* item = Keep(s, new QTreeWidgetItem);
      row_label(Keep(s, new DeviceListItemHubWidget(0, code, item, nullptr, nullptr)), "label_device_id", s);
    };
    const Place hub_child_row = [row_label](const QString& code, Shown& s) {
      auto* item = Keep(s, new QTreeWidgetItem);
      row_label(Keep(s, new DeviceListItemChildLidarWidget("HUB000000000001", code, item, nullptr)), "label_device_id",
                s);
    };
    const Place recording_tree = [row_label](const QString& serial, Shown& s) {
      row_label(Keep(s, new TvkDeviceItemWidget(serial, LidarType(6), nullptr, nullptr)), "label_device_id", s);
    };
    const Place firmware_row = [row_label](const QString& code, Shown& s) {
      row_label(Keep(s, new UpdateFirmwareListItem(code, nullptr, nullptr)), "label_sn_code", s);
    };
    // A file name on the status bar, reaching it the way every status text does (any thread, through the
    // printer).
    const Place status_bar = [](const QString& name, Shown& s) {
      auto* window = Keep(s, new ViewerMainwindow(MainWindowServices::FromCore()));
      CoreServices::PrintToLabel2(QStringLiteral("  ") + name);
      TVK_WAIT_VERIFY(!window->StatusLabel2()->text().isEmpty());
      s.label = window->StatusLabel2();
    };
    // The box a sensor row opens when other devices share the address: it names their codes.
    const Place message_box = [](const QString& code, Shown& s) {
      const auto m = DeviceListItemLidarWidget::ConnectErrorMessage(6, QString(), QString(), {code});
      PromptMessage message;
      message.icon = m.icon;
      message.title = m.title;
      message.text = m.text;
      DialogPrompts::Box box = DialogPrompts::Build(message);
      QCOMPARE(box.box->textFormat(), Qt::PlainText);
      s.label = box.box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      s.keep.push_back(std::shared_ptr<QMessageBox>(box.box.release()));
    };
    const Place notice_title = [row_label](const QString& title, Shown& s) {
      const QJsonObject notice{{"title", title}, {"url", "https://notices.example/1"}};
      row_label(Keep(s, new AnnouncementSubWindow("n1", notice)), "label_announcement_title", s);
      s.rich = true;
    };
    const Place notice_message = [row_label](const QString& message, Shown& s) {
      const QJsonObject notice{{"title", "t"}, {"message", message}};
      row_label(Keep(s, new AnnouncementSubWindow("n1", notice)), "label_message", s);
    };

    const QString box_text = QStringLiteral(
        "The IP address of LiDAR conflicts with other devices! The serial numbers of these devices are as follows: "
        "\r\n");
    struct Row {
      const char* name;
      Place place;
      QString prefix, suffix;  // around the outside text, the place's own words
      bool lines;              // the place keeps line breaks
    };
    const Row rows[] = {
        {"sensor row", sensor_row, "", "", false},
        {"hub row", hub_row, "", "", false},
        {"hub child row", hub_child_row, "", "", false},
        {"recording-device tree", recording_tree, "", "", false},
        {"firmware row", firmware_row, "", "", false},
        {"status bar", status_bar, "  ", "", false},
        {"message box", message_box, box_text, ";", false},
        {"notice title", notice_title, "", "", false},
        {"notice message", notice_message, "", "", true},
    };
    for (const Row& r : rows) {
      QTest::newRow(qPrintable(QStringLiteral("%1: markup").arg(r.name)))
          << r.place << kMarkup << r.prefix + kMarkup + r.suffix;
      QTest::newRow(qPrintable(QStringLiteral("%1: control characters").arg(r.name)))
          << r.place << kControls << r.prefix + (r.lines ? kControlsLines : kControlsShown) + r.suffix;
    }
  }

  void shownAsText() {
    QFETCH(Place, place);
    QFETCH(QString, outside);
    QFETCH(QString, expected);
    Shown shown;
    place(outside, shown);
    if (QTest::currentTestFailed()) return;
    QVERIFY(shown.label != nullptr);
    if (shown.rich) {
      // A link: the outside text is escaped, so the label renders it literally.
      QCOMPARE(shown.label->textFormat(), Qt::RichText);
      QTextDocument rendered;
      rendered.setHtml(shown.label->text());
      QCOMPARE(rendered.toPlainText(), expected);
    } else {
      QCOMPARE(shown.label->textFormat(), Qt::PlainText);
      QCOMPARE(shown.label->text(), expected);
    }
  }

 private:
  std::unique_ptr<ViewerCore> core_;
};

QTEST_MAIN(TestOutsideText)
#include "test_outside_text.moc"
