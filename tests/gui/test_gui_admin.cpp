// The administration program's own pages against a real engine: the remote
// folder dialog browsing a tree on the engine's computer and the log file
// chosen through it, the server options pages, the administrator accounts,
// the administration listener's address, the cache and dynamic DNS.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QtTest>

#include "EngineFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "gui/client/AdminClient.h"
#include "gui/server/LogTab.h"
#include "gui/admin/AdminUsersPage.h"
#include "gui/admin/CachePage.h"
#include "gui/admin/DynamicDNSPage.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/ftp/FtpOptionsTab.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/web/HttpOptionsTab.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/dialogs/NameForm.h"
#include "gui/admin/SuperAdminPage.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// A null node gives an empty list, so a check on a node that was never found fails on the
// comparison and does not crash. The names are sorted, so the expected lists do not depend on the
// order in which the tree shows its children.
QStringList ChildTexts(const QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i) texts << node->child(i)->text(0);
    texts.sort();
    return texts;
}

// The texts keep the order of the list. A caller for which the order means nothing sorts the
// result itself, as the check of the offered FTP servers does.
QStringList ListTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Runs once the folder dialog is open and browsing.
void WhenFolderDialogOpens(const std::function<void(TFolderSelectionForm*)>& action) {
    // Must be called before the click that opens the dialog. The zero timer only queues the work,
    // and it runs once events are processed, which during a modal dialog is the dialog's own event
    // loop. The action is captured by value because this function has returned by then.
    QTimer::singleShot(0, [action] {
        TFolderSelectionForm* dialog = nullptr;
        // The dialog can exist before its first listing has arrived, so the wait also asks for at
        // least one root. A failing QVERIFY in here leaves only this lambda: the failure is
        // recorded, but the test function goes on.
        QVERIFY(QTest::qWaitFor([&] {
            dialog = qobject_cast<TFolderSelectionForm*>(ProgramDialogs().folderDialog);
            return dialog && !dialog->Roots().isEmpty();
        }, 10000));
        QVERIFY(dialog);
        action(dialog);
    });
}

// Answers the next name dialogs in turn; an empty answer cancels.
void AnswerNameDialogs(QStringList answers) {
    // Ends the recursion: each round handles one dialog and passes the remaining answers on, until
    // none are left.
    if (answers.isEmpty()) return;
    // The lambda owns its copy of the answers and is mutable because it takes the first one out of
    // that copy.
    QTimer::singleShot(0, [answers]() mutable {
        TNameForm* dialog = nullptr;
        // Visibility is part of the condition because accept and reject hide a dialog. Without it
        // the next round could find the dialog that was just answered and type into it again.
        QVERIFY(QTest::qWaitFor([&] {
            dialog = qobject_cast<TNameForm*>(ProgramDialogs().nameDialog);
            return dialog && dialog->isVisible();
        }, 10000));
        QVERIFY(dialog);
        const QString answer = answers.takeFirst();
        dialog->NameEdit->setText(answer);
        if (answer.isEmpty())
            dialog->reject();
        else
            dialog->accept();
        // Queued only after the current dialog is answered, so the answers are used in order. With
        // {"alice", ""} the first dialog is accepted with "alice" and the second one is cancelled.
        AnswerNameDialogs(answers);
    });
}

// Replaces each byte by 0xFF minus its value, the form in which the account file holds a password.
// "pw" is 0x70 0x77 and becomes 0x8F 0x88. Applying it twice gives the text back.
QByteArray Scrambled(const QByteArray& text) {
    QByteArray out;
    for (char c : text) out += char(0xFF - static_cast<unsigned char>(c));
    return out;
}

}  // namespace

// One engine serves all the tests, and Qt Test runs the slots in the order of their declaration.
// Tests leave state to later ones: the current ports, the folder dialog's last folder and the
// engine's settings. A new test must therefore put back what it changes or record it in these
// fields, and the two listener tests stay at the end in their order.
class AdminPagesTest : public QObject, WindowTestSession {
    Q_OBJECT
private:
    EngineFixture engine;
    // The ports are chosen in initTestCase. A test that moves a listener writes the new port back
    // here, because later logins, requests and downloads read these fields to find the engine.
    quint16 adminPort = 0;
    quint16 securePort = 0;
    quint16 ftpPort = 0;
    quint16 webPort = 0;
    // Held without a trailing "/". The tests add the separator themselves and compare the result
    // with the paths the dialog shows.
    QString tree;  // the fixture tree on the engine's computer

    // One request beside the program's client.
    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields, const std::string& user = "Root",
               const std::string& password = "") {
        // Asks the engine directly and not through the window under test, so a value read here was
        // really stored and is not just what a page displays. It reads adminPort at each call and
        // so follows a moved listener. The account is Root with an empty password unless the
        // caller names another.
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        return AskEngine(adminPort, request, user, password);
    }

    // Makes a new login form for each call and gives back the main window. Callers verify the
    // pointer before they use it. The secure port and its check box are filled in before the login
    // starts, since LogInThrough is given only the plain port.
    TPLGUIMainForm* LogIn(const QString& user, const QString& password, bool secure = false) {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        if (secure) {
            login->SecurePortLabeledEdit->setText(QString::number(securePort));
            login->SecureConnectionCheckBox->setChecked(true);
        }
        return LogInThrough(*login, adminPort, user, password);
    }

    TFtpServerFrame* FtpFrame(TPLGUIMainForm* main, const QString& name) {
        // The search starts at FirstServerPage because the pages before it belong to the program
        // itself; the tests open those as 0, 1 and 2. Frames of other kinds fail the cast and are
        // skipped, and an unknown name gives null.
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<TFtpServerFrame*>(main->PageFrame(i)))
                if (frame->serverName == name) return frame;
        return nullptr;
    }

    // Joins the texts of all the boxes shown so far. Comparing the result with one message
    // therefore also proves that no second box appeared, as a second one would add " | " and its
    // text. No box gives an empty string.
    QString BoxTexts() const {
        QStringList texts;
        for (const ShownBox& box : boxes->boxes) texts << box.text;
        return texts.join(" | ");
    }

private slots:
    // The order matters: ports first, then the configuration files that contain them, and the
    // engine last, so that it finds its servers, accounts and folders when it starts.
    void initTestCase() {
        adminPort = FreeLoopbackPort();
        securePort = FreeLoopbackPort();
        ftpPort = FreeLoopbackPort();
        webPort = FreeLoopbackPort();
        // This port is chosen but given to no listener. The address lookups configured with it
        // stay on this computer, and the tests need no outside network.
        const QString closed = "http://127.0.0.1:" + QString::number(FreeLoopbackPort()) + "/";
        QSslCertificate certificate;
        QSslKey key;
        // The certificate and key are written under the base name "admin" in the engine's home,
        // which is where CertFile and PrivateKey point in the settings below.
        QVERIFY(MakeCertificate(engine.Home(), "admin", certificate, key));
        // The server lists are numbered from 0 up to Count - 1. Each name given here also appears
        // in the name of that server's own settings file, so "Main" needs "FTP - Main - PLS.ini";
        // the two have to be changed together.
        QVERIFY(engine.WriteFile(
            "PelliforServer.ini",
            "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + QString::number(adminPort) + "\r\nSecurePort=" +
                QString::number(securePort) + "\r\nCertFile=" + engine.Home() + "admin.crt\r\nPrivateKey=" +
                engine.Home() + "admin.key" +
                "\r\n[FTP Servers]\r\nCount=2\r\n0=Main\r\n1=Spare\r\n[HTTP Servers]\r\nCount=1\r\n0=Web1\r\n"
                "[ServerData]\r\nIPGetterDirectoryURL=" + closed + "\r\nIPGetterFallbackURLList=" + closed +
                "\r\nIPGetterURLList=" + closed + "\r\n"));
        // Main is set to start with the engine because tests download from it and move its port.
        QVERIFY(engine.WriteFile("FTP - Main - PLS.ini", "[ServerData]\r\nPort=" + QString::number(ftpPort) +
                                                             "\r\nUserSetServerIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                                                             "StartServerOnNextRun=1\r\n"));
        // Spare is not set to start. It gives the administrator tests a second server name, so
        // that a list limited to Main can be told from the full one.
        QVERIFY(engine.WriteFile("FTP - Spare - PLS.ini", "[ServerData]\r\nPort=" + QString::number(FreeLoopbackPort()) +
                                                              "\r\nUserSetServerIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                                                              "StartServerOnNextRun=0\r\n"));
        // The account bob of Main downloads from files/.
        const QString files = engine.Home() + "files/";
        QVERIFY(QDir().mkpath(files));
        QVERIFY(engine.WriteFile("files/small.txt", QString("tiny\n")));
        // 40 * 1024 gives 40960 bytes against the 5 bytes of small.txt, far enough apart that
        // sorting the cache by size has one clear result.
        QVERIFY(engine.WriteFile("files/large.txt", QString(40 * 1024, QChar('x'))));
        // Built as a QByteArray because the scrambled password has bytes above 0x7F, which must
        // reach the file as they are and not pass through a text conversion.
        QVERIFY(engine.WriteFile("FTP - Main - usersgroups.ini",
                                 QByteArray("[Usernames]\r\nUserCount=1\r\nUser0=bob\r\n[bob]\r\nGroup=All Others\r\n"
                                            "Password=") + Scrambled("pw") + "\r\nHome Directory=" + files.toUtf8() +
                                     "\r\n"));
        QVERIFY(engine.WriteFile("FTP - user - Main - bob.fcf", "gplcmdri" + files + "*\r\n"));
        // The plain listener is set to run and the secure one is not. The web options test relies
        // on this when it checks that saving a new plain port leaves the secure listener stopped.
        QVERIFY(engine.WriteFile("HTTP - Web1 - PLS.ini",
                                 "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" +
                                     QString::number(webPort) +
                                     "\r\nRunWebServerNextTime=1\r\nSecureWebServerPort=" +
                                     QString::number(FreeLoopbackPort()) + "\r\nRunSecureWebServerNextTime=0\r\n"));
        // Two folders and one file at the top, and one folder inside alpha. Folder listings must
        // show alpha and empty, the file list must show notes.txt alone, and "deep" gives a
        // restricted administrator something to choose below its root.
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

    // Runs before each test. Tips and the upgrade check are switched off before the main window is
    // made, so that no window of theirs gets in the way of tests that count the boxes shown.
    void init() {
        OpenWindowSession(20000);
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\nAutoUpgradeCheck=0\r\n");
        // These two flags are static and outlive a window, so a test that ended while one was set
        // would otherwise influence the next.
        TPLGUIMainForm::ipQuestionPending = false;
        TPLGUIMainForm::ipRetry = false;
    }

    // Qt Test calls this after a failed test too, so each test begins with a window session of its
    // own.
    void cleanup() {
        CloseWindowSession();
    }

    void cleanupTestCase() { engine.Stop(); }

    // The dialogs are opened one after the other on purpose: each confirmed choice sets the folder
    // in which the next dialog starts. The first check needs the untouched start value "/", so no
    // earlier test may confirm a folder.
    void folderDialogBrowsesTheEnginesFolders() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));

        // A new dialog opens at "/" and its roots are "/" alone for a super
        // administrator without folders.
        QCOMPARE(TFolderSelectionForm::lastRemoteFolder, QString("/"));
        {
            // The marker text tells a result that was never written from one that was written as
            // empty. Both cases occur further down.
            QString result = "untouched";
            // The dialogs here differ in their two flags. With both false only folders are offered
            // and the file panel is hidden; with the second true files are listed; with both true
            // a new file name can be typed as well.
            TFolderSelectionForm dialog(nullptr, TheAdminClient(), false, false, result);
            dialog.show();
            // The dialog is shown and started by hand and not run modally, so the test can go
            // through it step by step without a timer.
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
            // A folder dialog gives the path without a trailing "/". The file dialog further down
            // gives the folder with one when no file is chosen.
            QCOMPARE(result, tree + "/empty");
            QCOMPARE(TFolderSelectionForm::lastRemoteFolder, tree + "/empty");
        }
        {
            // A folder that does not exist: the box names it and the node goes.
            QString result = "untouched";
            TFolderSelectionForm dialog(nullptr, TheAdminClient(), false, true, result);
            dialog.show();
            dialog.Start();
            QCOMPARE(dialog.windowTitle(), QString("Select remote file: "));
            QCOMPARE(dialog.FolderPathEdit->text(), tree + "/empty");  // the last confirmed folder
            QCOMPARE(dialog.ListView->count(), 0);
            dialog.FolderPathEdit->setText(tree + "/missing");
            dialog.GoBitBtnClick();
            // The boxes are collected over the whole test and not per dialog, so the counts from
            // here on include all the earlier ones.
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
            // Here the result is written, but as an empty string, unlike the refused OK before it,
            // which left the marker text. The folder still counts as the last one, as the start
            // path of the next dialog shows.
            dialog.OkBitBtnClick();
            QCOMPARE(result, QString());
        }
        {
            QString result;
            TFolderSelectionForm dialog(nullptr, TheAdminClient(), true, true, result);
            dialog.show();
            dialog.Start();
            QCOMPARE(dialog.FolderPathEdit->text(), tree);
            // A selected file and a typed name exclude each other: typing disables the list and
            // clearing the name enables it again. The earlier selection survives this, so OK
            // returns notes.txt.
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
            TFolderSelectionForm dialog(nullptr, TheAdminClient(), true, true, result);
            dialog.show();
            dialog.Start();
            dialog.OkBitBtnClick();
            QCOMPARE(result, tree + "/");
        }

        // The FTP log file is chosen through the dialog.
        TFtpServerFrame* frame = FtpFrame(main, "Main");
        QVERIFY(frame);
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetLogFTP")), true);
        frame->LogTab()->logFormat->setCurrentIndex(1);
        frame->LogTab()->EnableFileLogs->setChecked(true);
        // A simulated click on a disabled button does nothing. Without this check the dialog would
        // never open, and the queued action below would only fail after its full wait.
        QVERIFY(frame->LogTab()->BrowseLogFileBitBtn->isEnabled());
        // Queued before the click, because the click does not return until the dialog is closed.
        WhenFolderDialogOpens([this](TFolderSelectionForm* dialog) {
            QVERIFY(!dialog->NewFilePanel->isHidden());
            dialog->FolderPathEdit->setText(tree + "/alpha");
            dialog->GoBitBtnClick();
            QTest::keyClicks(dialog->FileNameEdit, "main.log");
            QTest::mouseClick(dialog->OkBitBtn, Qt::LeftButton);
        });
        QTest::mouseClick(frame->LogTab()->BrowseLogFileBitBtn, Qt::LeftButton);
        QVERIFY(ProgramDialogs().folderDialog == nullptr);
        QCOMPARE(frame->LogTab()->LogFileEdit->text(), tree + "/alpha/main.log");
        frame->LogTab()->RawLogsApplySaveBitBtnClick();
        // Both boxes come from the missing folder above, so the count proves that choosing and
        // saving the log file showed none.
        QVERIFY2(boxes->boxes.size() == 2, qPrintable(BoxTexts()));
        const PLData settings = Ask(PLTypeList::GET_FTP_LOG_SETTINGS, {{PLTypeList::serverName, "Main"}});
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::logFile)), tree + "/alpha/main.log");
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::fileLogsEnabled)), QString("true"));
        // Cancel changes nothing.
        WhenFolderDialogOpens([](TFolderSelectionForm* dialog) { dialog->CancelBitBtnClick(); });
        frame->LogTab()->BrowseLogFileBitBtnClick();
        QCOMPARE(frame->LogTab()->LogFileEdit->text(), tree + "/alpha/main.log");
    }

    // The account dave is not a super administrator and is given one folder, so the dialog must
    // keep within it even when it is started elsewhere.
    void delegatedAdministratorBrowsesItsOwnFolders() {
        QCOMPARE(Ask(PLTypeList::ADD_ADMIN_USER, {{PLTypeList::adminUsername, "dave"},
                                                  {PLTypeList::adminPassword, "dave-pw"}})
                     .GetValue(PLTypeList::result),
                 std::string("true"));
        Ask(PLTypeList::SET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "dave"},
                                             {PLTypeList::adminAssociatedFTPServers, "Main"},
                                             {PLTypeList::adminIsSuper, "false"},
                                             {PLTypeList::adminFTPUsersCount, "1"}});
        // The folder is sent with its trailing "/", the same form the administrators page stores.
        Ask(PLTypeList::SET_ADMIN_FOLDERS, {{PLTypeList::adminUsername, "dave"}, {PLTypeList::adminFolders, tree + "/alpha/"}});
        TPLGUIMainForm* main = LogIn("dave", "dave-pw");
        QVERIFY(main);
        QVERIFY(!main->isSuper);
        // The last folder is set to the parent of dave's folder. It lies outside what dave may
        // see, so starting there must show exactly one box and then fall back to tree + "/alpha".
        TFolderSelectionForm::lastRemoteFolder = tree;
        QString result;
        TFolderSelectionForm dialog(nullptr, TheAdminClient(), false, false, result);
        dialog.show();
        dialog.Start();
        // The roots are "/" and dave's folder; a folder outside it is refused
        // and the dialog goes to dave's own folder.
        QCOMPARE(dialog.Roots(), QStringList({"/", tree + "/alpha"}));
        QCOMPARE(dialog.RootButtons.size(), 2);
        QVERIFY2(boxes->boxes.size() == 1, qPrintable(BoxTexts()));  // the last folder was outside
        QCOMPARE(dialog.FolderPathEdit->text(), tree + "/alpha");
        QTreeWidgetItem* own = dialog.FindOrAddFolderNode(tree + "/alpha");
        // dave's folder is a top node of its own, beside "/" and not below it, since the folders
        // in between are closed to dave.
        QVERIFY(!own->parent());
        QCOMPARE(ChildTexts(own), QStringList{"deep"});
        boxes->boxes.clear();
        // "/" is offered as a root button but refused when it is browsed, and the dialog stays at
        // the folder it had.
        dialog.RootButtonClick("/");
        QCOMPARE(BoxTexts(), "Invalid folder path: / for the user dave.");
        QCOMPARE(dialog.FolderPathEdit->text(), tree + "/alpha");
        dialog.TreeView->setCurrentItem(own->child(0));
        dialog.OkBitBtnClick();
        QCOMPARE(result, tree + "/alpha/deep");
        // The window is closed before the account is removed, because it is still logged in as
        // dave. The removal keeps the account out of the list that the administrators test works
        // on.
        main->FileCloseMenuClick();
        Ask(PLTypeList::REMOVE_ADMIN_USER, {{PLTypeList::adminUsername, "dave"}});
    }

    void ftpOptionsSaveAndRestartMovesThePort() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TFtpServerFrame* frame = FtpFrame(main, "Main");
        QVERIFY(frame);
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetOptionsFTP")), true);
        QCOMPARE(frame->OptionsTab()->ListeningPortMaskEdit->text(), QString::number(ftpPort));
        QCOMPARE(frame->OptionsTab()->IPEdit->text(), QString("127.0.0.1"));
        // The passive address can be edited only after manual passive ports are switched on and
        // the check box for the WAN address is switched off, as the steps below show.
        QVERIFY(!frame->OptionsTab()->PASVIPEdit->isEnabled());

        // A passive range whose end is below its begin is refused here.
        frame->OptionsTab()->PortRangeBeginEdit->setText("2000");
        frame->OptionsTab()->PortRangeEndEdit->setText("1999");
        frame->OptionsTab()->ApplyAndSaveFTPOptionsBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text,
                 QString("Invalid PASV (passive mode) port range. End value must be bigger than the begin value!"));
        // An end equal to the begin is accepted: 2000 to 2000 goes through, and the count of boxes
        // stays at the one from 1999.
        frame->OptionsTab()->PortRangeEndEdit->setText("2000");

        const quint16 moved = FreeLoopbackPort();
        frame->OptionsTab()->ListeningPortMaskEdit->clear();
        // Relies on a port of five digits. With 45123 the keys are 451239 and the edit must keep
        // 45123. Real key events are needed here, because setting the text from code does not go
        // through the typing check in the same way.
        QTest::keyClicks(frame->OptionsTab()->ListeningPortMaskEdit, QString::number(moved) + "9");  // a sixth digit is refused
        QCOMPARE(frame->OptionsTab()->ListeningPortMaskEdit->text(), QString::number(moved));
        frame->OptionsTab()->ManualPASVPortsCheckBox->setChecked(true);
        frame->OptionsTab()->PASVWANIPCheckBox->setChecked(false);
        QVERIFY(frame->OptionsTab()->PASVIPEdit->isEnabled());
        frame->OptionsTab()->PASVIPEdit->clear();
        frame->OptionsTab()->TrackBar->setValue(77);
        QCOMPARE(frame->OptionsTab()->NumberOfConnectionsLabel->text(), QString("77"));
        QTest::mouseClick(frame->OptionsTab()->ApplyAndSaveFTPOptionsBitBtn, Qt::LeftButton);
        // The one box is still the refused range, so saving itself raised none.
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
        // Saving restarts the server, and the new port may take a moment to open. Each try drops
        // the old attempt with abort and waits up to 500 ms, and the tries go on for up to 10
        // seconds.
        QVERIFY(QTest::qWaitFor([&] {
            ftp.abort();
            ftp.connectToHost(QHostAddress::LocalHost, moved);
            return ftp.waitForConnected(500);
        }, 10000));
        // The greeting may arrive in pieces, so the loop waits for a whole line and not just for
        // the first bytes.
        QVERIFY(QTest::qWaitFor([&] { return ftp.canReadLine() || (ftp.waitForReadyRead(100) && ftp.canReadLine()); },
                                10000));
        // 220 is the FTP reply for a service that is ready, so an FTP server and not some other
        // program answers on the port.
        QVERIFY(ftp.readLine().startsWith("220"));
        ftp.abort();
        // The cache test and the screenshots download through this port later and would find it
        // closed if the field kept the old one.
        ftpPort = moved;

        // Showing the tab again reads the engine's values back.
        frame->OptionsTab()->TabSheetOptionsFTPShow();
        QCOMPARE(frame->OptionsTab()->ListeningPortMaskEdit->text(), QString::number(moved));
        QVERIFY(frame->OptionsTab()->ManualPASVPortsCheckBox->isChecked());
        QCOMPARE(frame->OptionsTab()->TrackBar->value(), 77);
    }

    void webOptionsSaveAndRestartMovesThePlainListener() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        // Takes the first web frame it finds. The configuration has a single web server, so this
        // is Web1.
        THttpServerFrame* web = nullptr;
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count() && !web; ++i)
            web = qobject_cast<THttpServerFrame*>(main->PageFrame(i));
        QVERIFY(web);
        main->ActivatePage(main->PageControlServer->indexOf(web->parentWidget()));
        QList<QListWidgetItem*> domains = web->DomainBar()->DomainsListView->findItems("Default", Qt::MatchExactly);
        QCOMPARE(domains.size(), 1);
        // Selecting the domain in the bar sets selectedDomain on the frame. The options tab holds
        // settings of the server and of this domain, and the domain part is saved for it further
        // down.
        domains.first()->setSelected(true);
        QCOMPARE(web->selectedDomain, QString("Default"));
        web->ActivateTab(web->PageControl()->indexOf(web->Sheet("TabSheetOptionsHTTP")), true);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QCOMPARE(web->OptionsTab()->ListeningPortWebLinkEdit->text(), QString::number(webPort));
        QCOMPARE(web->OptionsTab()->HTTPNumberOfConnectionsLabel->text(), QString::number(web->OptionsTab()->HTTPMaxConnectionsTrackBar->value()));

        const quint16 moved = FreeLoopbackPort();
        web->OptionsTab()->ListeningPortWebLinkEdit->setText(QString::number(moved));
        web->OptionsTab()->HTTPMaxConnectionsTrackBar->setValue(40);
        QTest::mouseClick(web->OptionsTab()->ApplyAndSaveServerSettingsButton, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        const PLData options =
            Ask(PLTypeList::GET_HTTP_OPTIONS, {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}});
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::listeningPort)), QString::number(moved));
        QCOMPARE(QString::fromStdString(options.GetValue(PLTypeList::connectionLimit)), QString("40"));
        // The engine reports the new port before it is certain that the listener is open, so the
        // port is polled and not tried only once.
        QVERIFY(QTest::qWaitFor([&] { return PortOpen(moved, 200); }, 10000));
        webPort = moved;
        // The stopped secure listener stays stopped.
        const PLData status = Ask(PLTypeList::GET_HTTP_STATUS, {{PLTypeList::serverName, "Web1"}});
        QCOMPARE(QString::fromStdString(status.GetValue(PLTypeList::secureServerRunning)), QString("false"));

        // The domain part.
        web->OptionsTab()->MaxPOSTSizeEdit->setText("12");
        web->OptionsTab()->HTTPquotaChoiceCheckBox->setChecked(true);
        web->OptionsTab()->ApplyAndSaveDomainSettingsBitBtnClick();
        const PLData domain =
            Ask(PLTypeList::GET_HTTP_OPTIONS, {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}});
        QCOMPARE(QString::fromStdString(domain.GetValue(PLTypeList::maxPOSTSize)), QString("12"));
        QCOMPARE(QString::fromStdString(domain.GetValue(PLTypeList::quotaEnabled)), QString("true"));
    }

    void adminUsersPageDelegatesServersAndDomains() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TAdminUsersPage* page = main->adminUsersPage;
        QVERIFY(page);
        main->ActivatePage(0);
        main->AdminSettingsPageControl->setCurrentWidget(main->TabSheetAdminUsers);
        // Compared without regard to letter case, as the list need not spell the name the way it
        // was typed at login.
        QVERIFY(ListTexts(page->AdminSettingsUsersListView).contains("root", Qt::CaseInsensitive));
        QCOMPARE(page->AdminSettingsCurrentUserPanel->text(), QString("Current User: <None Selected>"));
        QVERIFY(!page->SuperAdminCheckBox->isEnabled());

        // An empty name stops with a message and sends nothing.
        AnswerNameDialogs({""});
        page->AddAdminUserBitBtnClick();
        QCOMPARE(BoxTexts(), QString("The admin user name cannot be empty!"));
        boxes->boxes.clear();
        // A name that differs only in letter case from an account is refused.
        AnswerNameDialogs({"ROOT"});
        page->AddAdminUserBitBtnClick();
        QCOMPARE(BoxTexts(), QString("User already exists!"));
        boxes->boxes.clear();
        // Adding an account opens two dialogs, the first for the name and the second for the
        // password. Here the name is given and the password is cancelled, so no account may be
        // left behind; the next step adds alice again and expects no box.
        AnswerNameDialogs({"alice", ""});
        page->AddAdminUserBitBtnClick();
        QCOMPARE(BoxTexts(), QString("The password cannot be empty!"));
        boxes->boxes.clear();

        AnswerNameDialogs({"alice", "alice-pw"});
        page->AddAdminUserBitBtnClick();
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QCOMPARE(page->SelectedAdmin(), QString("alice"));
        QCOMPARE(page->AdminSettingsCurrentUserPanel->text(), QString("Current User: alice"));
        QVERIFY(!page->SuperAdminCheckBox->isChecked());
        // A normal administrator has servers, domains and folders to assign, so those panels must
        // be showing for the new account.
        QVERIFY(!page->AdminSettingsPageControlWebFTP->isHidden());
        QVERIFY(!page->AdminSettingsFoldersGroupBox->isHidden());
        QStringList ftpServers = ListTexts(page->AdminSettingsFTPListViewFrom);
        ftpServers.sort();
        QCOMPARE(ftpServers, QStringList({"Main", "Spare"}));

        // FTP server Main, the domain Web1*Default and a limit of 3.
        page->AdminSettingsFTPListViewFrom->findItems("Main", Qt::MatchExactly).first()->setSelected(true);
        page->FtpAssignClick();
        page->FtpAssignClick();  // no second entry
        QCOMPARE(ListTexts(page->AdminSettingsFTPListViewTo), QStringList{"Main"});
        QTreeWidgetItem* server = page->AdminSettingsWebTreeViewFrom->topLevelItem(0);
        QVERIFY(server);
        QCOMPARE(server->text(0), QString("Web1"));
        // The tree has servers at the top and their domains below. Only a domain can be assigned,
        // so choosing the server itself must end in a message.
        page->AdminSettingsWebTreeViewFrom->setCurrentItem(server);
        page->WebAssignClick();
        QCOMPARE(BoxTexts(), QString("Please select a domain (not server) first!"));
        boxes->boxes.clear();
        page->AdminSettingsWebTreeViewFrom->setCurrentItem(server->child(0));
        page->WebAssignClick();
        QCOMPARE(page->AdminSettingsWebTreeViewTo->topLevelItemCount(), 1);
        // The limit is typed into its cell; each digit goes at once, a sixth
        // one is refused.
        page->ValueListEditorFTP->item(0, 1)->setText("");
        page->ValueListEditorFTP->setCurrentCell(0, 1);
        page->ValueListEditorFTP->editItem(page->ValueListEditorFTP->item(0, 1));
        // The line edit is the editor that the table makes for the cell while it is being edited,
        // so it exists only after editItem.
        auto* cell = page->ValueListEditorFTP->findChild<QLineEdit*>();
        QVERIFY(cell);
        QTest::keyClicks(cell, "3");
        // The editor is still open here. The value already being in the item shows that each key
        // is taken over at once and not only when the editing ends.
        QCOMPARE(page->ValueListEditorFTP->item(0, 1)->text(), QString("3"));
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));

        // The page has no save step in this test: each assignment must already be at the engine. A
        // domain is stored as server*domain, so Default on Web1 becomes "Web1*Default".
        const PLData settings = Ask(PLTypeList::GET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "alice"}});
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::adminAssociatedFTPServers)), QString("Main"));
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::adminAssociatedWebDomains)),
                 QString("Web1*Default"));
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::adminFTPUsersCount)), QString("3"));
        QCOMPARE(QString::fromStdString(settings.GetValue(PLTypeList::adminIsSuper)), QString("false"));

        // A second client logged in as alice sees only those.
        PLData initialize = AskEngine(adminPort, PLData(PLTypeList::INITIALIZE, true), "alice", "alice-pw");
        QCOMPARE(QString::fromStdString(initialize.Word()), QString("INITIALIZE"));
        QCOMPARE(QString::fromStdString(initialize.GetValue(PLTypeList::ftpServerNameList)), QString("Main"));
        QCOMPARE(QString::fromStdString(initialize.GetValue(PLTypeList::httpServerNameList)), QString("Web1"));
        QCOMPARE(QString::fromStdString(initialize.GetValue(PLTypeList::adminIsSuper)), QString("false"));

        // Unassigning the last domain of a server removes the server node.
        page->AdminSettingsWebTreeViewTo->setCurrentItem(page->AdminSettingsWebTreeViewTo->topLevelItem(0)->child(0));
        page->WebUnassignClick();
        QCOMPARE(page->AdminSettingsWebTreeViewTo->topLevelItemCount(), 0);
        QCOMPARE(QString::fromStdString(Ask(PLTypeList::GET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "alice"}})
                                            .GetValue(PLTypeList::adminAssociatedWebDomains)),
                 QString());

        // A folder for alice through the folder dialog, with its trailing "/".
        WhenFolderDialogOpens([this](TFolderSelectionForm* dialog) {
            dialog->FolderPathEdit->setText(tree + "/alpha");
            dialog->GoBitBtnClick();
            dialog->OkBitBtnClick();
        });
        page->AdminSettingsAddFolderBitBtnClick();
        QCOMPARE(ListTexts(page->AdminSettingsFoldersListBox), QStringList{tree + "/alpha/"});
        QCOMPARE(QString::fromStdString(Ask(PLTypeList::GET_ADMIN_FOLDERS, {{PLTypeList::adminUsername, "alice"}})
                                            .GetValue(PLTypeList::adminFolders)),
                 tree + "/alpha/");

        // The reset password is shown once and works.
        page->ResetAdminUserPasswordBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        const QRegularExpressionMatch shown =
            QRegularExpression("The new password of the admin user alice is: (\\S+)").match(boxes->boxes[0].text);
        QVERIFY2(shown.hasMatch(), qPrintable(boxes->boxes[0].text));
        // Kept for the end of the test. The same password works now and must give ERROR after the
        // removal, which shows that the account is gone and not that the password was wrong.
        const std::string password = shown.captured(1).toStdString();
        QCOMPARE(QString::fromStdString(
                     AskEngine(adminPort, PLData(PLTypeList::CHECK_CONNECTION, true), "alice", password).Word()),
                 QString("CHECK_CONNECTION"));
        boxes->boxes.clear();

        // The logged-in account can neither drop its own super flag nor
        // remove itself.
        for (int i = 0; i < page->AdminSettingsUsersListView->count(); ++i)
            page->AdminSettingsUsersListView->item(i)->setSelected(
                page->AdminSettingsUsersListView->item(i)->text().compare("root", Qt::CaseInsensitive) == 0);
        QVERIFY(page->SuperAdminCheckBox->isChecked());
        QVERIFY(!page->AdminSettingsPanel2->isHidden());
        QTest::mouseClick(page->SuperAdminCheckBox, Qt::LeftButton);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.startsWith("You cannot set your user to normal (non-super) yourself."));
        // The click unchecks the box first, so it being checked again shows that the page put the
        // refused change back.
        QVERIFY(page->SuperAdminCheckBox->isChecked());
        page->RemoveAdminUserBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 2);
        QVERIFY(boxes->boxes[1].text.startsWith("You cannot remove your own user."));
        boxes->boxes.clear();

        // Removing alice asks first.
        for (int i = 0; i < page->AdminSettingsUsersListView->count(); ++i)
            page->AdminSettingsUsersListView->item(i)->setSelected(page->AdminSettingsUsersListView->item(i)->text() ==
                                                                   "alice");
        // The answer to the question must be ready before the click, because the box is answered
        // while the call is running.
        boxes->answers = {true};
        page->RemoveAdminUserBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Do you really want to remove the user alice?"));
        QVERIFY(!ListTexts(page->AdminSettingsUsersListView).contains("alice"));
        QCOMPARE(QString::fromStdString(
                     AskEngine(adminPort, PLData(PLTypeList::CHECK_CONNECTION, true), "alice", password).Word()),
                 QString("ERROR"));

        // The own password: the edits start empty and must match.
        main->AdminSettingsPageControl->setCurrentWidget(main->TabSheetCurrentAdmin);
        QCOMPARE(page->CurrentUserSettingsLabeledEdit->text(), QString());
        boxes->boxes.clear();
        // Only the mismatch is tried. A password that was accepted would change the Root account,
        // and the later tests log in with an empty one.
        page->CurrentUserSettingsLabeledEdit->setText("one");
        page->CurrentUserSettingsLabeledEdit2->setText("two");
        page->ApplyCurrentUserSettingsBitBtnClick();
        QCOMPARE(BoxTexts(), QString("Passwords do not match!"));
    }

    void cacheListShowsADownloadedFileAndSortsBySize() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        for (const QString name : {"small.txt", "large.txt"}) {
            QProcess curl;
            // Needs the curl program on the test computer. curl gives up after 20 seconds and the
            // process is awaited for 30, so a stuck download ends with an exit code from curl and
            // not with a timeout here.
            curl.start("curl", {"-s", "-o", "/dev/null", "--max-time", "20",
                                "ftp://bob:pw@127.0.0.1:" + QString::number(ftpPort) + "/" + name});
            QVERIFY(curl.waitForFinished(30000));
            QCOMPARE(curl.exitCode(), 0);
        }
        main->ActivatePage(1);
        TCachePage* page = main->cachePage;
        QVERIFY(page);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        // The list is refreshed on each try, because it shows only what the engine had cached when
        // it was last asked.
        QVERIFY(QTest::qWaitFor([page] {
            page->RefreshBitBtnClick();
            return page->ListViewCache->topLevelItemCount() >= 2;
        }, 10000));
        QStringList names;
        for (int i = 0; i < page->ListViewCache->topLevelItemCount(); ++i)
            names << page->ListViewCache->topLevelItem(i)->text(0);
        QVERIFY2(names.filter("large.txt").size() == 1 && names.filter("small.txt").size() == 1,
                 qPrintable(names.join(",")));
        QVERIFY(page->CacheHitRatePanel->text().endsWith("%"));

        // The first click on "Size" sorts descending, the next one ascending.
        auto firstFile = [page] {
            for (int i = 0; i < page->ListViewCache->topLevelItemCount(); ++i) {
                const QString text = page->ListViewCache->topLevelItem(i)->text(0);
                if (text.endsWith(".txt")) return text;
            }
            return QString();
        };
        page->ListViewCacheColumnClick(1);
        // The sort key is the column number plus one, with the sign as the direction: column 1
        // gives 2 for descending and -2 for ascending. The plus one lets column 0 have a direction
        // too, as zero has no sign.
        QCOMPARE(page->sortKey, 2);
        QVERIFY2(firstFile().endsWith("large.txt"), qPrintable(firstFile()));
        page->ListViewCacheColumnClick(1);
        QCOMPARE(page->sortKey, -2);
        QVERIFY2(firstFile().endsWith("small.txt"), qPrintable(firstFile()));

        // The options load without being sent back; "Clear" empties the list.
        page->ClearBitBtnClick();
        QCOMPARE(page->ListViewCache->topLevelItemCount(), 0);
        // Asks the engine again, so the check covers the engine's cache and not only the rows
        // taken off the page.
        page->RefreshBitBtnClick();
        QVERIFY(firstFile().isEmpty());
    }

    void sizeOrderOfTheCacheList() {
        // The rows belong to no tree, so nothing else would delete them; the unique_ptr does.
        auto item = [](const QString& name, const QString& size) {
            auto* row = new QTreeWidgetItem(QStringList{name, size, "0"});
            return std::unique_ptr<QTreeWidgetItem>(row);
        };
        // The sizes are display texts, so the unit has to be weighed before the number: 900KB
        // comes before 1.50 MB although 900 is the larger number. 900KB also has no blank before
        // its unit, unlike the others. Key -2 is ascending and 2 is descending, which is why e and
        // d change places in the last check.
        const auto a = item("a", "1.50 MB"), b = item("b", "1.99 MB"), c = item("c", "900KB"), d = item("d", "2.00 MB"),
                   e = item("e", "1.00 GB");
        QVERIFY(TCachePage::Less(a.get(), b.get(), -2));  // equal numbers: by name
        QVERIFY(TCachePage::Less(c.get(), a.get(), -2));  // KB below MB
        QVERIFY(TCachePage::Less(d.get(), e.get(), -2));  // MB below GB
        QVERIFY(TCachePage::Less(e.get(), d.get(), 2));
    }

    void pendingDynamicDNSDomainAsksWhenThePageIsLeft() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        main->ActivatePage(2);
        TDynamicDNSPage* page = main->dynDNSPage;
        QVERIFY(page);
        // There is nothing to save until a domain has been added, so the button starts disabled.
        QVERIFY(!page->SaveDNSBtn->isEnabled());
        AnswerNameDialogs({"home.example.org"});
        page->AddDynDNSDomainButtonClick();
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QVERIFY(main->dynDNSPage->dynDNSDomainPending);
        QVERIFY(page->SaveDNSBtn->isEnabled());
        QCOMPARE(ListTexts(page->DynamicDNSDomainsListView), QStringList{"home.example.org"});

        // Leaving the page asks while it is still shown; No keeps the page
        // and the domain.
        QList<int> shownWhileAsked;
        // Called while a box is open; it records which page is visible at that moment. Page 2 in
        // the list proves that the question comes before the page changes and not after it.
        boxes->whileOpen = [&] { shownWhileAsked << main->PageControlServer->currentIndex(); };
        boxes->answers = {false};
        main->PageControlServer->setCurrentIndex(0);
        QCOMPARE(shownWhileAsked, QList<int>{2});
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].caption, QString("Do you want to continue?"));
        QCOMPARE(boxes->boxes[0].text,
                 QString("You did not enter settings for the domain specified. If you continue the domain will be "
                         "deleted."));
        QCOMPARE(main->PageControlServer->currentIndex(), 2);
        QVERIFY(main->dynDNSPage->dynDNSDomainPending);
        // The tree asks too, before the page changes.
        main->MainTreeView->setCurrentItem(main->FindTopNode("Cache"));
        QCOMPARE(shownWhileAsked, QList<int>({2, 2}));
        QCOMPARE(main->PageControlServer->currentIndex(), 2);
        // Refusing must also put the tree back, or it would point at Cache while the Dynamic DNS
        // page is still shown.
        QCOMPARE(main->MainTreeView->currentItem(), main->FindTopNode("Dynamic DNS"));
        // Drops the box caused by the tree, so that the count after the next step is 2: the first
        // refusal and the accepted question.
        boxes->boxes.removeLast();
        // The callback refers to local variables of this test, so it must not stay installed after
        // they are gone.
        boxes->whileOpen = nullptr;
        // Yes deletes it at the engine and lets the page go.
        boxes->answers = {true};
        main->PageControlServer->setCurrentIndex(0);
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(main->PageControlServer->currentIndex(), 0);
        QVERIFY(!main->dynDNSPage->dynDNSDomainPending);
        QCOMPARE(page->DynamicDNSDomainsListView->count(), 0);
        QCOMPARE(QString::fromStdString(
                     Ask(PLTypeList::GET_DYNAMIC_DNS_DOMAINS, {}).GetValue(PLTypeList::dynamicDNSDomainList)),
                 QString());

        // A saved domain is not pending: the checks of "Apply && Save" first.
        main->ActivatePage(2);
        AnswerNameDialogs({"office.example.org"});
        page->AddDynDNSDomainButtonClick();
        boxes->boxes.clear();
        // The checks stop at the first problem. With everything empty it is the user name; with a
        // name and password filled in, type 1 still asks for an e-mail address. The domain stays
        // pending until a save gets past all of them.
        page->SaveDNSBtnClick();
        QCOMPARE(BoxTexts(), QString("Username cannot be empty"));
        page->UserName->setText("someone");
        page->Password->setText("secret");
        page->DynamicDNSTypeComboBox->setCurrentIndex(1);
        page->SaveDNSBtnClick();
        QCOMPARE(boxes->boxes.last().text, QString("Username should be an e-mail address"));
        page->UserName->setText("someone@example.org");
        page->SaveDNSBtnClick();
        QVERIFY(!main->dynDNSPage->dynDNSDomainPending);
        boxes->boxes.clear();
        // The same step that asked before must now pass without a question, because the saved
        // domain is no longer pending.
        main->PageControlServer->setCurrentIndex(0);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        const PLData parameters =
            Ask(PLTypeList::GET_DYNAMIC_DNS_PARAMETERS, {{PLTypeList::dynamicDNSDomainName, "office.example.org"}});
        QCOMPARE(QString::fromStdString(parameters.GetValue(PLTypeList::userName)), QString("someone@example.org"));
        QCOMPARE(QString::fromStdString(parameters.GetValue(PLTypeList::dynamicDNSType)), QString("1"));
    }

    // With TELLAR_SCREENS set (a folder), pictures of some pages for a person
    // to look at; run under a real display server such as Xvfb.
    void screenshots() {
        const QString folder = QString::fromLocal8Bit(qgetenv("TELLAR_SCREENS"));
        if (folder.isEmpty()) QSKIP("TELLAR_SCREENS names no folder");
        QVERIFY(QDir().mkpath(folder));
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        main->resize(900, 600);
        // The short wait lets the page finish painting before the picture is taken. A picture that
        // cannot be saved is recorded as a failure, but QVERIFY leaves only this lambda and the
        // next pages are still tried.
        auto save = [&](const QString& name) {
            QTest::qWait(200);
            QVERIFY(main->grab().save(folder + "/" + name + ".png"));
        };
        // A download, so that the log, the cache and the status have something.
        Ask(PLTypeList::SET_FTP_LOG_SETTINGS, {{PLTypeList::serverName, "Main"}, {PLTypeList::logFormat, "1"},
                                               {PLTypeList::screenLogsEnabled, "true"},
                                               {PLTypeList::fileLogsEnabled, "true"},
                                               {PLTypeList::logFile, engine.Home() + "logs/main.log"},
                                               {PLTypeList::logRotationDay, "1"},
                                               {PLTypeList::logRotationHour, "0"}});
        QProcess curl;
        curl.start("curl", {"-s", "-o", "/dev/null", "--max-time", "20",
                            "ftp://bob:pw@127.0.0.1:" + QString::number(ftpPort) + "/large.txt"});
        QVERIFY(curl.waitForFinished(30000));
        TFtpServerFrame* frame = FtpFrame(main, "Main");
        QVERIFY(frame);
        main->ActivatePage(main->PageControlServer->indexOf(frame->parentWidget()));
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetStatusFTP")), true);
        save("ftp-status");
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetLogFTP")), true);
        save("ftp-log");
        frame->ActivateTab(frame->PageControl()->indexOf(frame->Sheet("TabSheetOptionsFTP")), true);
        save("ftp-options");
        main->ActivatePage(0);
        main->AdminSettingsPageControl->setCurrentWidget(main->TabSheetSuperAdmin);
        save("super-admin");
        // An account with a server, a domain and a limit, so that the picture shows filled lists.
        // It is removed again at the end of the test.
        Ask(PLTypeList::ADD_ADMIN_USER, {{PLTypeList::adminUsername, "carol"}, {PLTypeList::adminPassword, "carol-pw"}});
        Ask(PLTypeList::SET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "carol"},
                                             {PLTypeList::adminAssociatedFTPServers, "Main"},
                                             {PLTypeList::adminAssociatedWebDomains, "Web1*Default"},
                                             {PLTypeList::adminIsSuper, "false"},
                                             {PLTypeList::adminFTPUsersCount, "3"}});
        main->AdminSettingsPageControl->setCurrentWidget(main->TabSheetAdminUsers);
        TAdminUsersPage* users = main->adminUsersPage;
        for (QListWidgetItem* item : users->AdminSettingsUsersListView->findItems("carol", Qt::MatchExactly))
            item->setSelected(true);
        save("admin-users");
        main->ActivatePage(1);
        save("cache");
        main->ActivatePage(2);
        save("dynamic-dns");
        Ask(PLTypeList::REMOVE_ADMIN_USER, {{PLTypeList::adminUsername, "carol"}});
    }

    // Last: it moves the administration listener.
    void applyIPPortsMovesTheListenerOrRollsBack() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        // This is a static setting and is not put back, so it also holds for the secure test that
        // follows.
        TSuperAdminPage::restartWait = 1000;
        TSuperAdminPage* page = main->superAdminPage;
        QCOMPARE(page->AdminServerPortLabeledEdit->text(), QString::number(adminPort));

        // A port held by another program: the engine stays where it is and
        // the program goes back to it.
        FakeEngine holder;
        holder.handler = [](const QByteArray&) {
            FakeAnswer answer;
            answer.status = 500;
            return answer;
        };
        QVERIFY(holder.Listen());
        page->AdminServerPortLabeledEdit->setText(QString::number(holder.Port()));
        page->AdminServerSubmitBitBtnClick();
        QVERIFY2(BoxTexts().contains("Unable to connect to the new HTTP port! Rolling back to the old settings..."),
                 qPrintable(BoxTexts()));
        // The same window must survive the rollback; the user is not sent back to the login.
        QVERIFY(PLGUIMainForm == main);
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->port), QString::number(adminPort));
        QCOMPARE(page->AdminServerPortLabeledEdit->text(), QString::number(adminPort));
        // Asked beside the program's client, so it shows that the engine itself still answers at
        // the old port.
        QCOMPARE(QString::fromStdString(AskEngine(adminPort, PLData(PLTypeList::CHECK_CONNECTION, true)).Word()),
                 QString("CHECK_CONNECTION"));
        holder.Close();
        boxes->boxes.clear();

        // A free port: the engine moves there and the program follows.
        const quint16 moved = FreeLoopbackPort();
        page->AdminServerPortLabeledEdit->setText(QString::number(moved));
        page->AdminServerSubmitBitBtnClick();
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->port), QString::number(moved));
        QCOMPARE(QString::fromStdString(AskEngine(moved, PLData(PLTypeList::CHECK_CONNECTION, true)).Word()),
                 QString("CHECK_CONNECTION"));
        // The old port must be closed, which shows that the listener moved and was not merely
        // opened a second time.
        QVERIFY(!PortOpen(adminPort, 500));
        adminPort = moved;
        // The window goes on with the new address.
        main->ActivatePage(1);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QVERIFY(PLGUIMainForm == main);
    }

    // After the listener moved once, the TLS listener runs: a secure session
    // proves both ports and goes back when the secure one cannot be reached.
    void applyIPPortsChecksTheSecurePortToo() {
        // Depends on the test before it, whose move of the listener left the secure port open. Run
        // alone, this test would stop here.
        QVERIFY(PortOpen(securePort, 2000));
        boxes->defaultAnswer = true;  // the engine's certificate is trusted at each new secure port
        TPLGUIMainForm* main = LogIn("Root", "", true);
        QVERIFY(main);
        QVERIFY(TheAdminClient().Connection()->secure);
        // Clears whatever was asked about the certificate during the login, so that the checks
        // below see only boxes from the move.
        boxes->boxes.clear();
        TSuperAdminPage* page = main->superAdminPage;

        const quint16 plain = FreeLoopbackPort();
        const quint16 secure = FreeLoopbackPort();
        page->AdminServerPortLabeledEdit->setText(QString::number(plain));
        page->AdminServerSecurePortLabeledEdit->setText(QString::number(secure));
        page->AdminServerSubmitBitBtnClick();
        // Only the rollback message is excluded, not every box, because the new secure port may
        // bring up the certificate question again.
        QVERIFY2(!BoxTexts().contains("Rolling back"), qPrintable(BoxTexts()));
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->port), QString::number(plain));
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->securePort), QString::number(secure));
        QVERIFY(TheAdminClient().Connection()->secure);
        adminPort = plain;
        securePort = secure;
        boxes->boxes.clear();

        // A secure port held by a plain server: the HTTPS check fails and the
        // program goes back to the ports it had.
        FakeEngine holder;
        holder.handler = [](const QByteArray&) { return FakeAnswer{}; };
        QVERIFY(holder.Listen());
        const quint16 plainAgain = FreeLoopbackPort();
        client->SetTransferTimeout(3000);  // the plain server never answers a TLS greeting
        page->AdminServerPortLabeledEdit->setText(QString::number(plainAgain));
        page->AdminServerSecurePortLabeledEdit->setText(QString::number(holder.Port()));
        page->AdminServerSubmitBitBtnClick();
        QVERIFY2(BoxTexts().contains("Unable to connect to the new HTTPS port! Rolling back to the old settings...\r\n"
                                     "This might have been caused by bad or mission certificate."),
                 qPrintable(BoxTexts()));
        // The program returns to both old ports even though the engine's plain listener is now on
        // plainAgain. The session goes on because it uses the secure port, which did not change.
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->port), QString::number(plain));
        QCOMPARE(QString::fromStdString(TheAdminClient().Connection()->securePort), QString::number(secure));
        QVERIFY(TheAdminClient().Connection()->secure);
        // The reload reads the engine's own state: its plain listener did
        // move, its secure one stayed where it was.
        QVERIFY(PLGUIMainForm == main);
        QCOMPARE(page->AdminServerPortLabeledEdit->text(), QString::number(plainAgain));
        QCOMPARE(page->AdminServerSecurePortLabeledEdit->text(), QString::number(secure));
        holder.Close();
        // The window is closed while its secure connection still works, and the pointer is checked
        // because a failed return could have closed it already.
        if (PLGUIMainForm) PLGUIMainForm->FileCloseMenuClick();
        // The engine's real plain port, not the one the program went back to, so that a request
        // through Ask would still reach it.
        adminPort = plainAgain;
    }
};

// Makes a main function with a QApplication, which the widgets need, and runs the slots of the
// class. The moc file is included below because a class with Q_OBJECT that is defined in a source
// file needs its generated code in the same file.
QTEST_MAIN(AdminPagesTest)
#include "test_gui_admin.moc"
