// The shared window services and the small dialogs.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>
#include <set>

#include "GuiTestSupport.h"
#include "gui/client/AdminClient.h"
#include "gui/app/GUIOptions.h"
#include "gui/dialogs/LogFieldsForm.h"
#include "gui/dialogs/NameForm.h"
#include "gui/dialogs/TipsForm.h"
#include "gui/app/UpdateChecker.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// Drives the window helpers, small dialogs and update checker directly, then compares the text,
// colours, widget state and files they leave behind. Qt Test calls each private slot by itself,
// with init building a new home, client and box recorder before it and cleanup dropping them
// after, so no test relies on another's leftovers. Dialog tests type and click like a user and
// read the result through a pointer or a getter. The colour helper serves the status-line test and
// reads only the first run of text in a line, so it needs a line that is not empty.
QColor ColourOfLine(QTextEdit* edit, int line) {
    QTextBlock block = edit->document()->findBlockByNumber(line);
    return block.begin().fragment().charFormat().foreground().color();
}

}  // namespace

// Qt Test finds the tests through the meta-object, so a new test must be a private slot. A slot
// named with the suffix _data is not a test itself but supplies the rows for the slot it is named
// after.
class ServicesTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AdminClient> client;
    std::unique_ptr<RecordingBoxes> boxes;

private slots:
    void init() {
        // The home is built first and released last, so it exists for the whole life of the client
        // and the boxes. For a data-driven test this runs once per row, six times for parseRatio.
        home = std::make_unique<TestHome>();
        client = std::make_unique<AdminClient>();
        boxes = std::make_unique<RecordingBoxes>();
    }
    void cleanup() {
        boxes.reset();
        client.reset();
        home.reset();
    }

    void shortenText() {
        const QString text = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
        // The limit counts the dots: 24 leaves 21 characters of text plus three dots. The flag
        // picks the end that is kept, true for the start and false for the tail.
        QCOMPARE(ShortenText(text, 24, true), QString("abcdefghijklmnopqrstu..."));
        QCOMPARE(ShortenText(text, 24, false), QString("...lmnopqrstuvwxyz012345"));
        // A text of exactly 24 characters already fits and must come back without dots.
        QCOMPARE(ShortenText(text.left(24), 24, true), text.left(24));
    }

    void parseRatio_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("half with blanks") << " 1/2 " << 0.5;
        QTest::newRow("third") << "1/3" << 1.0 / 3.0;
        QTest::newRow("four thirds") << "4/3" << 4.0 / 3.0;
        QTest::newRow("four") << "4/1" << 4.0;
        // As arithmetic 2/4 would be 0.5, but only listed ratios are accepted, and anything else
        // gives 0.0, just like empty text.
        QTest::newRow("not a choice") << "2/4" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
    }
    void parseRatio() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(ParseRatio(text), value);
    }

    void statusLinesAreColouredAndBounded() {
        QTextEdit edit;
        AppendStatusLines("\"! stopped\",\"< GET /\",\"> sent\",\"220 ready\"", &edit);
        // Four entries make five blocks, because each line ends with a break that leaves an empty
        // block at the end.
        QCOMPARE(edit.document()->blockCount(), 5);
        QCOMPARE(ColourOfLine(&edit, 0), QColor(Qt::red));
        QCOMPARE(ColourOfLine(&edit, 1), QColor(Qt::blue));
        QCOMPARE(ColourOfLine(&edit, 2), QColor(Qt::blue));
        QCOMPARE(ColourOfLine(&edit, 3), QColor(Qt::darkGreen));
        QVERIFY(!edit.textCursor().hasSelection());

        QTextEdit full;
        QStringList lines;
        // One line more than the limit, line0 to line1000, so exactly line0 must be dropped.
        for (int i = 0; i < 1001; ++i) lines << "line" + QString::number(i);
        AppendStatusLines(lines.join(","), &full);
        QCOMPARE(full.document()->blockCount(), 1001);  // 1000 lines and the empty last one
        QCOMPARE(full.document()->firstBlock().text(), QString("line1"));
        AppendStatusLines("next,last", &full);
        QCOMPARE(full.document()->blockCount(), 1001);
        // Two more lines push out line1 and line2, which leaves line3 on top.
        QCOMPARE(full.document()->firstBlock().text(), QString("line3"));
        // The last block is the empty one, so the newest text sits in the block before it.
        QCOMPARE(full.document()->lastBlock().previous().text(), QString("last"));
        // Empty input must not add a blank line.
        AppendStatusLines("", &full);
        QCOMPARE(full.document()->blockCount(), 1001);
    }

    void valueListRows() {
        QTableWidget table(0, 2);
        table.insertRow(0);
        table.setItem(0, 0, new QTableWidgetItem("html"));
        table.setItem(0, 1, new QTableWidgetItem("text/html"));
        table.insertRow(1);
        table.setItem(1, 0, new QTableWidgetItem("css"));
        table.setItem(1, 1, new QTableWidgetItem("text/css"));
        // The helper works on the current row, so the cell has to be selected before the call.
        table.setCurrentCell(0, 1);
        SetValueListRow(&table, "text/x-html");
        QCOMPARE(table.rowCount(), 2);
        // The changed html entry is expected at row 1 although it started at row 0, so callers
        // can't count on a row keeping its index.
        QCOMPARE(table.item(1, 0)->text(), QString("html"));
        QCOMPARE(table.item(1, 1)->text(), QString("text/x-html"));

        table.insertRow(2);
        table.setItem(2, 0, new QTableWidgetItem(""));
        table.setCurrentCell(2, 0);
        SetValueListRow(&table, "9");
        QCOMPARE(table.rowCount(), 4);
        // A row with an empty extension stays empty and moves to row 3, while the value goes into
        // a new row with a prompt as its extension.
        QCOMPARE(table.item(2, 0)->text(), QString("<Enter ext. here>"));
        QCOMPARE(table.item(2, 1)->text(), QString("9"));
        QCOMPARE(table.item(3, 0)->text(), QString(""));
    }

    void settingsFileLivesInTheConfigurationFolder() {
        QCOMPARE(QString::fromStdString(GuiIniPath()), home->IniPath());
        {
            IniHandle ini(OpenGUIIni());
            QVERIFY(ini);
            ini->WriteString("MainWindow", "Top", "5");
            WriteGUIIni(ini.get());
        }
        QFileInfo info(home->IniPath());
        QVERIFY(info.exists());
        // Masking with the group and other bits and comparing with no permissions proves that none
        // of them is set, whatever the owner bits are.
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
        QFileInfo folder(home->Path() + "/config/Tellar");
        QCOMPARE(folder.permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
                 QFileDevice::Permissions());
    }

    void boxesSetTheirFlagAndCaptions() {
        bool openWhileShown = false;
        // The hook runs while a box is up, the only moment when the flag can be seen as true. It
        // captures a local by reference, so that local must outlive the box calls below.
        boxes->whileOpen = [&] { openWhileShown = MessageBoxOpen(); };
        ShowInfoMessage("hello");
        QVERIFY(openWhileShown);
        QVERIFY(!MessageBoxOpen());
        boxes->answers = {true};
        QVERIFY(AskYesNo(nullptr, "q?", "Caption"));
        QCOMPARE(boxes->boxes[0].caption, ProgramTitle() + " Help");
        QCOMPARE(boxes->boxes[1].caption, QString("Caption"));
        QCOMPARE(ProgramTitle(), QString("Morvane Tellar Web/FTP Server GUI 11"));
    }

    void nameDialogCharacterRules() {
        QString result = "unset";
        TNameForm restricted(nullptr, false, true, false, true, "&Ok", "Enter FTP Server Name", false, "", &result);
        restricted.show();
        QTest::keyClicks(restricted.NameEdit, "my server-1.x*_");
        // The blank, the dot and the star are dropped as they are typed, while the hyphen, the
        // digit and the underscore stay.
        QCOMPARE(restricted.NameEdit->text(), QString("myserver-1x_"));
        QTest::keyClick(restricted.NameEdit, Qt::Key_Return);
        QCOMPARE(result, QString("myserver-1x_"));

        QString password = "unset";
        TNameForm secret(nullptr, false, false, false, false, "&Ok", "Password", true, "", &password);
        secret.show();
        QTest::keyClicks(secret.NameEdit, "a b.c*");
        QCOMPARE(secret.NameEdit->text(), QString("ab.c*"));
        QCOMPARE(secret.NameEdit->echoMode(), QLineEdit::Password);
        // Rejecting overwrites the caller's string with an empty one. Starting from "unset" tells
        // this apart from a dialog that never wrote to it.
        secret.reject();
        QCOMPARE(password, QString(""));
    }

    void logFields() {
        TLogFieldsForm form(nullptr);
        form.AllButton->click();
        QStringList all;
        for (int i = 0; i < 22; ++i) all << "true";
        QCOMPARE(form.GetFieldsString(), all.join(","));
        form.ClearButton->click();
        // Checked by hand beyond the three entries set next, to show that a short string changes
        // only the boxes it names and leaves item 5 alone. The mixed case shows that "TRUE" and
        // "True" both count.
        form.LogFieldsCheckBoxList->item(5)->setCheckState(Qt::Checked);
        form.SetFieldsString("TRUE,false,True");
        QCOMPARE(form.LogFieldsCheckBoxList->item(0)->checkState(), Qt::Checked);
        QCOMPARE(form.LogFieldsCheckBoxList->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(form.LogFieldsCheckBoxList->item(2)->checkState(), Qt::Checked);
        QCOMPARE(form.LogFieldsCheckBoxList->item(5)->checkState(), Qt::Checked);
        QCOMPARE(form.LogFieldsCheckBoxList->item(6)->text(), QString("Server  Name (s-computername)"));
        QVERIFY(!form.Applied());
        form.ApplyButton->click();
        QVERIFY(form.Applied());
    }

    void tipsNeverRepeatAndCoverAll() {
        bool showTips = true;
        TTipsForm tips(nullptr, &showTips);
        std::set<int> seen;
        int last = -1;
        // The cap of 2000 draws keeps the loop from running forever if some tip never comes up.
        for (int i = 0; i < 2000 && seen.size() < size_t(TTipsForm::Tips().size()); ++i) {
            tips.NextTip();
            QVERIFY(tips.ShownIndex() != last);
            last = tips.ShownIndex();
            seen.insert(last);
        }
        // Fixes the number of tips as well as the coverage, so adding or removing a tip means
        // changing this 14.
        QCOMPARE(seen.size(), size_t(14));
        tips.show();
        QVERIFY(tips.CheckBoxTips->isChecked());
        tips.CheckBoxTips->setChecked(false);
        // Accepting carries the box's state back through the pointer given to the constructor, so
        // that bool must outlive the form.
        tips.accept();
        QVERIFY(!showTips);
    }

    void placementDefaults() {
        GUIOptions options;
        QCOMPARE(options.Top, 0);
        QCOMPARE(options.Left, 0);
        QCOMPARE(options.Height, 478);
        QCOMPARE(options.Width, 760);
    }

    void versionComparison() {
        QVERIFY(UpdateChecker::CompareVersions("11.1", "11.0") > 0);
        // A missing part counts as zero, so "11" equals "11.0".
        QVERIFY(UpdateChecker::CompareVersions("11.0", "11") == 0);
        // Parts compare as numbers; as plain text "9.9" would sort after "10.0".
        QVERIFY(UpdateChecker::CompareVersions("9.9", "10.0") < 0);
    }

    void updateCheckWithoutAddressSaysSo() {
        UpdateChecker checker;
        UpdateChecker::Outcome outcome = UpdateChecker::Outcome::NoUpdate;
        checker.Start("11.0", [&](UpdateChecker::Outcome o, const QString&) { outcome = o; });
        // No event loop runs between Start and this check, so with no address the callback has to
        // be called before Start returns.
        QCOMPARE(outcome, UpdateChecker::Outcome::NoAddress);
    }

    void updateCheckReadsTheNewestVersion() {
        FakeEngine site;
        QVERIFY(site.Listen());
        site.handler = [](const QByteArray&) { return FakeAnswer{200, "11.2\nnotes\n"}; };
        // The port is known only after Listen, and the address must be in the settings before
        // Start is called.
        home->WriteIni("[Addresses]\r\nUpdateInfo=http://127.0.0.1:" + QString::number(site.Port()) + "/v\r\n");
        UpdateChecker checker;
        bool done = false;
        UpdateChecker::Outcome outcome = UpdateChecker::Outcome::NoUpdate;
        QString version;
        checker.Start("11.0", [&](UpdateChecker::Outcome o, const QString& v) {
            outcome = o;
            version = v;
            done = true;
        });
        // Runs the event loop until the callback has fired, since the answer arrives over a real
        // local connection. Only the first line of the body, "11.2", is taken as the version.
        QTRY_VERIFY(done);
        QCOMPARE(outcome, UpdateChecker::Outcome::NewerVersion);
        QCOMPARE(version, QString("11.2"));
    }
};

// Supplies a main with an application object, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(ServicesTest)
#include "test_gui_services.moc"
