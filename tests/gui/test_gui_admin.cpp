// The administration program's own pages against a real engine: the remote
// folder dialog browsing a tree on the engine's computer and the log file
// chosen through it, the server options pages, the administrator accounts,
// the administration listener's address, the cache and dynamic DNS.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QtTest>

#include "EngineFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "gui/AdminClient.h"
#include "gui/FolderSelectionForm.h"
#include "gui/FtpServerFrame.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/NameForm.h"
#include "gui/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

QStringList ChildTexts(const QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i) texts << node->child(i)->text(0);
    texts.sort();
    return texts;
}

QStringList ListTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Runs once the folder dialog is open and browsing.
void WhenFolderDialogOpens(const std::function<void(TFolderSelectionForm*)>& action) {
    QTimer::singleShot(0, [action] {
        TFolderSelectionForm* dialog = nullptr;
        (void)QTest::qWaitFor([&] {
            dialog = qobject_cast<TFolderSelectionForm*>(ProgramDialogs().folderDialog);
            return dialog && !dialog->Roots().isEmpty();
        }, 10000);
        QVERIFY(dialog);
        action(dialog);
    });
}

}  // namespace

class AdminPagesTest : public QObject {
    Q_OBJECT
private:
    EngineFixture engine;
    quint16 adminPort = 0;
    quint16 securePort = 0;
    quint16 ftpPort = 0;
    QString tree;  // the fixture tree on the engine's computer
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AdminClient> client;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<MemoryPasswordStore> keyring;
    std::unique_ptr<TLoginForm> login;

    // One request beside the program's client.
    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields, const std::string& user = "Root",
               const std::string& password = "") {
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        return AskEngine(adminPort, request, user, password);
    }

    TPLGUIMainForm* LogIn(const QString& user, const QString& password) {
        login = std::make_unique<TLoginForm>();
        login->show();
        login->IPLabeledEdit->setText("127.0.0.1");
        login->PortLabeledEdit->setText(QString::number(adminPort));
        login->UsernameLabeledEdit->setText(user);
        login->PasswordLabeledEdit->setText(password);
        QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
        return PLGUIMainForm;
    }

    TFtpServerFrame* FtpFrame(TPLGUIMainForm* main, const QString& name) {
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<TFtpServerFrame*>(main->PageFrame(i)))
                if (frame->serverName == name) return frame;
        return nullptr;
    }

    QString BoxTexts() const {
        QStringList texts;
        for (const ShownBox& box : boxes->boxes) texts << box.text;
        return texts.join(" | ");
    }

private slots:
    void initTestCase() {
        adminPort = FreeLoopbackPort();
        securePort = FreeLoopbackPort();
        ftpPort = FreeLoopbackPort();
        const QString closed = "http://127.0.0.1:" + QString::number(FreeLoopbackPort()) + "/";
        QVERIFY(engine.WriteFile(
            "PelliforServer.ini",
            "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + QString::number(adminPort) + "\r\nSecurePort=" +
                QString::number(securePort) +
                "\r\n[FTP Servers]\r\nCount=1\r\n0=Main\r\n[HTTP Servers]\r\nCount=1\r\n0=Web1\r\n"
                "[ServerData]\r\nIPGetterDirectoryURL=" + closed + "\r\nIPGetterFallbackURLList=" + closed +
                "\r\nIPGetterURLList=" + closed + "\r\n"));
        QVERIFY(engine.WriteFile("FTP - Main - PLS.ini", "[ServerData]\r\nPort=" + QString::number(ftpPort) +
                                                             "\r\nUserSetServerIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                                                             "StartServerOnNextRun=1\r\n"));
        QVERIFY(engine.WriteFile("HTTP - Web1 - PLS.ini",
                                 "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" +
                                     QString::number(FreeLoopbackPort()) +
                                     "\r\nRunWebServerNextTime=1\r\nSecureWebServerPort=" +
                                     QString::number(FreeLoopbackPort()) + "\r\nRunSecureWebServerNextTime=0\r\n"));
        tree = engine.Home() + "tree";
        QVERIFY(QDir().mkpath(tree + "/alpha/deep"));
        QVERIFY(QDir().mkpath(tree + "/empty"));
        QFile file(tree + "/notes.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("notes\n");
        file.close();
        QString why;
        QVERIFY2(engine.Start(adminPort, why), qPrintable(why));
    }

    void init() {
        home = std::make_unique<TestHome>();
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\nAutoUpgradeCheck=0\r\n");
        client = std::make_unique<AdminClient>();
        client->SetTransferTimeout(20000);
        boxes = std::make_unique<RecordingBoxes>();
        keyring = std::make_unique<MemoryPasswordStore>();
        TPLGUIMainForm::ipQuestionPending = false;
        TPLGUIMainForm::ipRetry = false;
    }

    void cleanup() {
        if (PLGUIMainForm) PLGUIMainForm->FileCloseMenuClick();
        login.reset();
        keyring.reset();
        boxes.reset();
        client.reset();
        home.reset();
    }

    void cleanupTestCase() { engine.Stop(); }

    void folderDialogBrowsesTheEnginesFolders() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));

        // A new dialog opens at "/" and its roots are "/" alone for a super
        // administrator without folders.
        QCOMPARE(TFolderSelectionForm::lastRemoteFolder, QString("/"));
        {
            QString result = "untouched";
            TFolderSelectionForm dialog(nullptr, false, false, result);
            dialog.show();
            dialog.Start();
            QCOMPARE(dialog.Roots(), QStringList{"/"});
            QCOMPARE(dialog.TreeView->topLevelItemCount(), 1);
            QCOMPARE(dialog.FolderPathEdit->text(), QString("/"));
            QVERIFY(dialog.FilePanel->isHidden());
            QVERIFY(dialog.TreeView->topLevelItem(0)->childCount() > 0);

            // "Go" to the fixture tree with a trailing "/": every ancestor is
            // one node, and the tree grows by the listed folders.
            dialog.FolderPathEdit->setText(tree + "/");
            dialog.GoBitBtnClick();
            QTreeWidgetItem* node = dialog.TreeView->currentItem();
            QCOMPARE(TFolderSelectionForm::NodePath(node), tree);
            QCOMPARE(node->text(0), QString("tree"));
            QCOMPARE(ChildTexts(node), QStringList({"alpha", "empty"}));
            QCOMPARE(dialog.FolderPathEdit->text(), tree);
            // Browsing it again adds nothing.
            dialog.GoBitBtnClick();
            QCOMPARE(ChildTexts(node), QStringList({"alpha", "empty"}));

            // An empty folder that can be read is a valid choice.
            dialog.TreeView->setCurrentItem(dialog.FindOrAddFolderNode(tree + "/empty"));
            QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
            QCOMPARE(dialog.FolderPathEdit->text(), tree + "/empty");
            dialog.OkBitBtnClick();
            QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
            QCOMPARE(result, tree + "/empty");
            QCOMPARE(TFolderSelectionForm::lastRemoteFolder, tree + "/empty");
        }
        {
            // A folder that does not exist: the box names it and the node goes.
            QString result = "untouched";
            TFolderSelectionForm dialog(nullptr, false, true, result);
            dialog.show();
            dialog.Start();
            QCOMPARE(dialog.windowTitle(), QString("Select remote file: "));
            QCOMPARE(dialog.FolderPathEdit->text(), tree + "/empty");  // the last confirmed folder
            QCOMPARE(dialog.ListView->count(), 0);
            dialog.FolderPathEdit->setText(tree + "/missing");
            dialog.GoBitBtnClick();
            QCOMPARE(boxes->boxes.size(), 1);
            QCOMPARE(boxes->boxes[0].caption, QString("Error"));
            QCOMPARE(boxes->boxes[0].text, "Invalid folder path: " + tree + "/missing for the user Root.");
            // A new dialog knows only the ancestors of its first folder.
            QTreeWidgetItem* parent = dialog.FindOrAddFolderNode(tree);
            QCOMPARE(ChildTexts(parent), QStringList({"empty"}));
            // OK on it is refused, and the dialog stays.
            dialog.OkBitBtnClick();
            QCOMPARE(boxes->boxes.size(), 2);
            QCOMPARE(boxes->boxes[1].text,
                     QString("The path is not valid for this admin user or the path does not exist at all."));
            QCOMPARE(result, QString("untouched"));
            // The files of a folder, and OK without a chosen file gives nothing.
            dialog.FolderPathEdit->setText(tree);
            dialog.GoBitBtnClick();
            QCOMPARE(ListTexts(dialog.ListView), QStringList{"notes.txt"});
            dialog.OkBitBtnClick();
            QCOMPARE(result, QString());
        }
        {
            QString result;
            TFolderSelectionForm dialog(nullptr, true, true, result);
            dialog.show();
            dialog.Start();
            QCOMPARE(dialog.FolderPathEdit->text(), tree);
            dialog.ListView->item(0)->setSelected(true);
            QTest::keyClicks(dialog.FileNameEdit, "new.log");
            QVERIFY(!dialog.ListView->isEnabled());
            dialog.FileNameEdit->clear();
            QVERIFY(dialog.ListView->isEnabled());
            dialog.OkBitBtnClick();
            QCOMPARE(result, tree + "/notes.txt");
        }
        {
            // Neither a file nor a name: the folder with its trailing "/".
            QString result;
            TFolderSelectionForm dialog(nullptr, true, true, result);
            dialog.show();
            dialog.Start();
            dialog.OkBitBtnClick();
            QCOMPARE(result, tree + "/");
        }

        // The FTP log file is chosen through the dialog.
        TFtpServerFrame* frame = FtpFrame(main, "Main");
        QVERIFY(frame);
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetLogFTP")), true);
        frame->logFormat->setCurrentIndex(1);
        frame->EnableFileLogs->setChecked(true);
        QVERIFY(frame->BrowseLogFileBitBtn->isEnabled());
        WhenFolderDialogOpens([this](TFolderSelectionForm* dialog) {
            QVERIFY(!dialog->NewFilePanel->isHidden());
            dialog->FolderPathEdit->setText(tree + "/alpha");
            dialog->GoBitBtnClick();
            QTest::keyClicks(dialog->FileNameEdit, "main.log");
            QTest::mouseClick(dialog->OkBitBtn, Qt::LeftButton);
        });
        QTest::mouseClick(frame->BrowseLogFileBitBtn, Qt::LeftButton);
        QVERIFY(ProgramDialogs().folderDialog == nullptr);
        QCOMPARE(frame->LogFileEdit->text(), tree + "/alpha/main.log");
        frame->RawLogsApplySaveBitBtnClick();
        QVERIFY2(boxes->boxes.size() == 2, qPrintable(BoxTexts()));
        const PLData settings = Ask(PLTypeList::GET_FTP_LOG_SETTINGS, {{PLTypeList::serverName, "Main"}});
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::logFile)), tree + "/alpha/main.log");
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::fileLogsEnabled)), QString("true"));
        // Cancel changes nothing.
        WhenFolderDialogOpens([](TFolderSelectionForm* dialog) { dialog->CancelBitBtnClick(); });
        frame->BrowseLogFileBitBtnClick();
        QCOMPARE(frame->LogFileEdit->text(), tree + "/alpha/main.log");
    }

    void ftpOptionsSaveAndRestartMovesThePort() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TFtpServerFrame* frame = FtpFrame(main, "Main");
        QVERIFY(frame);
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetOptionsFTP")), true);
        QCOMPARE(frame->ListeningPortMaskEdit->text(), QString::number(ftpPort));
        QCOMPARE(frame->IPEdit->text(), QString("127.0.0.1"));
        QVERIFY(!frame->PASVIPEdit->isEnabled());

        // A passive range whose end is below its begin is refused here.
        frame->PortRangeBeginEdit->setText("2000");
        frame->PortRangeEndEdit->setText("1999");
        frame->ApplyAndSaveFTPOptionsBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text,
                 QString("Invalid PASV (passive mode) port range. End value must be bigger than the begin value!"));
        frame->PortRangeEndEdit->setText("2000");

        const quint16 moved = FreeLoopbackPort();
        frame->ListeningPortMaskEdit->clear();
        QTest::keyClicks(frame->ListeningPortMaskEdit, QString::number(moved) + "9");  // a sixth digit is refused
        QCOMPARE(frame->ListeningPortMaskEdit->text(), QString::number(moved));
        frame->ManualPASVPortsCheckBox->setChecked(true);
        frame->PASVWANIPCheckBox->setChecked(false);
        QVERIFY(frame->PASVIPEdit->isEnabled());
        frame->PASVIPEdit->clear();
        frame->TrackBar->setValue(77);
        QCOMPARE(frame->NumberOfConnectionsLabel->text(), QString("77"));
        QTest::mouseClick(frame->ApplyAndSaveFTPOptionsBitBtn, Qt::LeftButton);
        QVERIFY2(boxes->boxes.size() == 1, qPrintable(BoxTexts()));

        const PLData options = Ask(PLTypeList::GET_FTP_OPTIONS, {{PLTypeList::serverName, "Main"}});
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::listeningPort)), QString::number(moved));
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::connectionLimit)), QString("77"));
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::manualPASVEnabled)), QString("true"));
        // The empty passive address went as it was, not as the listening address.
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::manualPASVIP)), QString());
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::portRangeMin)), QString("2000"));

        // A client is greeted on the new port.
        QTcpSocket ftp;
        QVERIFY(QTest::qWaitFor([&] {
            ftp.abort();
            ftp.connectToHost(QHostAddress::LocalHost, moved);
            return ftp.waitForConnected(500);
        }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return ftp.canReadLine() || (ftp.waitForReadyRead(100) && ftp.canReadLine()); },
                                10000));
        QVERIFY(ftp.readLine().startsWith("220"));
        ftp.abort();
        ftpPort = moved;

        // Showing the tab again reads the engine's values back.
        frame->TabSheetOptionsFTPShow();
        QCOMPARE(frame->ListeningPortMaskEdit->text(), QString::number(moved));
        QVERIFY(frame->ManualPASVPortsCheckBox->isChecked());
        QCOMPARE(frame->TrackBar->value(), 77);
    }
};

QTEST_MAIN(AdminPagesTest)
#include "test_gui_admin.moc"
