// The administration program against a real engine started in a temporary
// folder on loopback ports: login, the tree the engine's state builds, a
// delegated administrator's pages, a wrong password, and the engine stopping
// under a running session.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QtTest>
#include <csignal>

#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "gui/client/AdminClient.h"
#include "gui/server/ActionsTab.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/ftp/FtpPathsPage.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/ftp/FtpStatusTab.h"
#include "gui/web/HttpPathsPage.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/dialogs/ImportExportUsersForm.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/server/UsersPage.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// Drives the login form, main window and server pages against one engine process, and checks the
// outcome in the widgets as well as through separate requests, curl and plain sockets.
// initTestCase writes the engine's settings, starts it and waits for its port; init and cleanup
// open and close a window session around each test. The engine keeps its state between tests, so
// the order of the slots matters: the picture test uses accounts made earlier, and the last test
// stops the engine. Dialogs that block their caller are answered by a polling timer or by answers
// prepared before the click.
QStringList TopNodes(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Returns an empty list when no top node has this text, so a missing server shows up as a failed
// comparison. Should several top nodes share the text, their children are joined in tree order.
QStringList Children(QTreeWidget* tree, const QString& top) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == top)
            for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c)
                texts << tree->topLevelItem(i)->child(c)->text(0);
    return texts;
}

// Reports failure through its result, so the caller decides what to do with it. The length is
// compared in UTF-8 bytes, as that is what write counts.
bool WriteText(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(text.toUtf8()) == text.toUtf8().size();
}

// Checks the open itself with QVERIFY, which records the failure on the running test, so callers
// have no result to look at.
void WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace

// QObject has to be the first base for the moc. WindowTestSession supplies the parts renewed for
// each test: home, client, boxes and login. The members below belong to the engine and last for
// the whole run.
class EngineSessionTest : public QObject, WindowTestSession {
    Q_OBJECT
private:
    // The engine's own folder, separate from the settings home of the GUI, which is replaced for
    // each test.
    QTemporaryDir engineHome;
    QProcess engine;
    quint16 adminPort = 0;
    quint16 securePort = 0;
    quint16 secondFtpPort = 0;
    quint16 webPort = 0;
    QSslCertificate certificate;
    // A member and not a local of Ask, because the client is given its address and may still refer
    // to it after Ask has returned.
    ConnectionSettings direct;

    // One request straight through a client, outside any window.
    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields, const std::string& user = "Root",
               const std::string& password = "") {
        // In order: address, port, secure port, secure flag, user and password. The secure port
        // stays empty since these requests go over the plain one.
        direct = ConnectionSettings{"127.0.0.1", std::to_string(adminPort), "", false, user, password};
        client->SetConnection(&direct);
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        PLData reply("", false);
        // The result is not looked at; a failure reaches the caller through the reply's word or a
        // recorded box.
        client->SendRequest(request, reply);
        return reply;
    }

    // Whether the engine has a handler for the word yet.
    bool EngineKnows(const char* word) {
        // The word is sent without any fields, so an engine that knows it may well answer with an
        // error about them. That still counts as known; just an ERROR whose message begins with
        // "Command Not Defined" does not. rfind with position 0 is a test for the beginning of the
        // text.
        const PLData reply = Ask(word, {});
        const bool known = !(reply.Word() == PLTypeList::ERROR &&
                             reply.GetValue(PLTypeList::errorMessage).rfind("Command Not Defined", 0) == 0);
        // A probe may leave an error box behind, which would upset later checks that no box was
        // shown. Earlier boxes are lost as well, so probe before the part under test.
        boxes->boxes.clear();
        return known;
    }

    // Goes through the real form and returns the global main window, which is null when the login
    // failed; callers check for that. The form is kept in login because it stays alive behind the
    // main window and reports its end later.
    TPLGUIMainForm* LogIn(const QString& user, const QString& password) {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        ClickConnect(*login, adminPort, user, password);
        return PLGUIMainForm;
    }

    // A curl run: its exit code and what it wrote.
    static std::pair<int, QByteArray> Curl(const QStringList& arguments) {
        QProcess curl;
        // curl gives up by itself after 15 seconds, before the 20 second wait below runs out, so a
        // stalled transfer normally still yields curl's own exit code. The result -1 stands for a
        // curl that could not be started or had to be killed.
        curl.start("curl", QStringList{"-s", "--max-time", "15"} + arguments);
        if (!curl.waitForFinished(20000)) {
            curl.kill();
            curl.waitForFinished(2000);
            return {-1, {}};
        }
        return {curl.exitCode(), curl.readAllStandardOutput()};
    }

    // Answers the next remote folder dialog: the path typed, then OK once
    // the dialog has read its roots.
    static void AnswerFolderDialog(QTimer& poll, const QString& path) {
        // The click that opens the dialog does not return until the dialog is closed, so the
        // answer has to come from a timer started beforehand. The timer belongs to the caller and
        // must outlive that click.
        QObject::connect(&poll, &QTimer::timeout, [&poll, path] {
            auto* dialog = qobject_cast<TFolderSelectionForm*>(ProgramDialogs().folderDialog);
            // Each tick gives up until the dialog is visible, its roots have been read and the
            // client is free. Pressing OK during a running request would have the dialog's own
            // request refused as busy.
            if (!dialog || !dialog->isVisible() || dialog->Roots().isEmpty() || TheAdminClient().IsBusy()) return;
            // Stopped before the click, since handling OK can run the event loop and would let
            // another tick answer a second time.
            poll.stop();
            dialog->FolderPathEdit->setText(path);
            dialog->OkBitBtn->click();
        });
        poll.start(10);
    }

    // Searches the whole tree depth first and returns the first node whose first column equals the
    // text, or null if there is none.
    static QTreeWidgetItem* Node(QTreeWidget* tree, const QString& text) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == text) return *it;
        return nullptr;
    }

    template <class Frame>
    Frame* FrameNamed(TPLGUIMainForm* main, const QString& name) {
        // The cast skips pages of the other kind, so an FTP and an HTTP server of the same name
        // are not mixed up. The result is null when nothing matches.
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<Frame*>(main->PageFrame(i)))
                if (frame->serverName == name) return frame;
        return nullptr;
    }

    // Shows the frame's tab through its node in the main tree.
    static void ShowTab(TPLGUIMainForm* main, ServerFrame* frame, const char* sheet) {
        // Selects the tree node, as a user would, and lets the window switch the page. Nodes are
        // matched by the object name of their page, not by caption. If the node is already
        // current, the tree reports no change; if no node matches, nothing happens.
        for (int i = 0; i < frame->rootNode->childCount(); ++i)
            if (NodePageName(frame->rootNode->child(i)) == QLatin1String(sheet))
                main->MainTreeView->setCurrentItem(frame->rootNode->child(i));
    }
    static QString NodePageName(QTreeWidgetItem* node) {
        // The node carries its page as a QObject pointer in the user role; a node without one
        // gives an empty name, which matches no sheet.
        QObject* page = node->data(0, Qt::UserRole).value<QObject*>();
        return page ? page->objectName() : QString();
    }

    // The user items of GET_FTP_GROUP_LIST of the server as "user:group".
    QStringList FtpMembers(const QString& server) {
        const PLData reply = Ask(PLTypeList::GET_FTP_GROUP_LIST, {{PLTypeList::serverName, server}});
        QStringList members;
        // The list is comma text inside comma text: an outer item decodes to "bob,staff", which
        // splits again into bob and staff and becomes "bob:staff". Items without exactly two parts
        // are left out. The engine is asked afresh each time, so this shows what it stored and not
        // what the window displays.
        for (const std::string& item : FromCommaText(reply.GetValue(PLTypeList::userNameList))) {
            const std::vector<std::string> pair = FromCommaText(item);
            if (pair.size() == 2) members << QString::fromStdString(pair[0] + ":" + pair[1]);
        }
        return members;
    }

    // Builds the server nodes from the engine's own lists, FTP before HTTP as in the tree. With
    // the settings written below that gives "FTP - Default", "FTP - Second" and "HTTP - Web".
    QStringList ExpectedServerNodes(const PLData& initialize) {
        QStringList nodes;
        for (const std::string& name : FromCommaText(initialize.GetValue(PLTypeList::ftpServerNameList)))
            nodes << "FTP - " + QString::fromStdString(name);
        for (const std::string& name : FromCommaText(initialize.GetValue(PLTypeList::httpServerNameList)))
            nodes << "HTTP - " + QString::fromStdString(name);
        return nodes;
    }

private slots:
    void initTestCase() {
        const QString program = QString::fromLocal8Bit(qgetenv("TELLAR_ENGINE"));
        QVERIFY2(!program.isEmpty(), "TELLAR_ENGINE names the engine to start");
        const QString folder = engineHome.path() + "/";
        // The ports are chosen here because they have to be in the settings file before the engine
        // starts, and the tests need to know them too.
        adminPort = FreeLoopbackPort();
        securePort = FreeLoopbackPort();
        QSslKey key;
        QVERIFY(MakeCertificate(engineHome.path(), "admin", certificate, key));
        // A URL on a port where nothing listens. The address lookup settings below point to it, so
        // those lookups fail quickly on this machine instead of going out to the network.
        const QString closed = "http://127.0.0.1:" + QString::number(FreeLoopbackPort()) + "/";
        // CertFile and PrivateKey name the pair made above under the name "admin". The server
        // lists announce Default, Second and Web; the latter two get files of their own, named
        // after their kind and name.
        WriteFile(folder + "PelliforServer.ini",
                  "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + QString::number(adminPort) +
                      "\r\nSecurePort=" + QString::number(securePort) + "\r\nCertFile=" + folder +
                      "admin.crt\r\nPrivateKey=" + folder + "admin.key\r\n[FTP Servers]\r\nCount=2\r\n0=Default\r\n1=Second\r\n[HTTP Servers]\r\nCount=1\r\n0=Web\r\n"
                      "[ServerData]\r\nPort=" + QString::number(FreeLoopbackPort()) +
                      "\r\nUserSetServerIP=127.0.0.1\r\nPASVIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                      "StartServerOnNextRun=1\r\nIPGetterDirectoryURL=" + closed + "\r\nIPGetterFallbackURLList=" +
                      closed + "\r\nIPGetterURLList=" + closed + "\r\n");
        // Kept in members because later tests connect to these two servers directly, with curl and
        // with sockets.
        secondFtpPort = FreeLoopbackPort();
        webPort = FreeLoopbackPort();
        WriteFile(folder + "FTP - Second - PLS.ini",
                  "[ServerData]\r\nPort=" + QString::number(secondFtpPort) +
                      "\r\nUserSetServerIP=127.0.0.1\r\nPASVIP=127.0.0.1\r\nServerFirstRun=0\r\nStartServerOnNextRun=1\r\n");
        // The plain web server is set to run and the secure one is not, so the web tests use http.
        WriteFile(folder + "HTTP - Web - PLS.ini",
                  "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + QString::number(webPort) +
                      "\r\nRunWebServerNextTime=1\r\nSecureWebServerPort=" + QString::number(FreeLoopbackPort()) +
                      "\r\nRunSecureWebServerNextTime=0\r\n");
        // The engine's error output appears among the test output, where it helps to explain a
        // failure; its standard output is dropped.
        engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        engine.setStandardOutputFile(QProcess::nullDevice());
        engine.start(program, {"--home", folder});
        QVERIFY2(engine.waitForStarted(10000), "the engine starts");
        bool listening = false;
        // One round takes at most 100 ms for the connection and 50 ms of waiting, so 200 rounds
        // end after about 30 seconds. The loop also stops as soon as the engine is no longer
        // running, and qWait runs the event loop that lets QProcess notice this.
        for (int attempt = 0; attempt < 200 && !listening && engine.state() == QProcess::Running; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, adminPort);
            listening = probe.waitForConnected(100);
            if (!listening) QTest::qWait(50);
        }
        QVERIFY2(listening, "the engine's administration port opens");

        // init has not run yet at this point, so a small session is put together by hand for one
        // request. The recorder is there to catch an error box that would otherwise wait for a
        // click.
        home = std::make_unique<TestHome>();
        client = std::make_unique<AdminClient>();
        boxes = std::make_unique<RecordingBoxes>();
        const PLData reply = Ask(PLTypeList::INITIALIZE, {});
        const bool answers = reply.Word() == PLTypeList::INITIALIZE;
        // Released before the skip below, so init starts from nothing either way. A skip in
        // initTestCase makes Qt Test leave out the test functions as well.
        boxes.reset();
        client.reset();
        home.reset();
        if (!answers) QSKIP("the engine's administration listener does not answer INITIALIZE yet");
    }

    void init() {
        OpenWindowSession(20000);
        // Written after the session is open, as home does not exist before, and ahead of the
        // login, so that the tips do not come up over the main window.
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\n");
        // Static members outlive the window, so a value left by one test would reach the next;
        // both are set to a known state here.
        TPLGUIMainForm::ipQuestionPending = true;
        TPLGUIMainForm::ipRetry = false;
    }

    void cleanup() {
        CloseWindowSession();
    }

    void cleanupTestCase() {
        // SIGTERM gives the engine up to 20 seconds to shut down in order before it is killed.
        // After a complete run the last test has already stopped it and there is nothing to do.
        if (engine.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
            if (!engine.waitForFinished(20000)) engine.kill();
        }
    }

    void rootSeesEveryServerWithItsPages() {
        // Asked ahead of the login, because the probes clear the recorded boxes and set the
        // client's connection.
        const bool statusKnown = EngineKnows(PLTypeList::GET_FTP_STATUS) && EngineKnows(PLTypeList::GET_HTTP_STATUS);
        const PLData initialize = Ask(PLTypeList::INITIALIZE, {});
        QCOMPARE(QString::fromStdString(initialize.Word()), QString("INITIALIZE"));
        const QStringList servers = ExpectedServerNodes(initialize);
        // The expected nodes come from the engine's answer, so these three checks make sure that
        // the answer itself names the configured servers; two empty lists would otherwise compare
        // as equal.
        QVERIFY(servers.contains("FTP - Default"));
        QVERIFY(servers.contains("FTP - Second"));
        QVERIFY(servers.contains("HTTP - Web"));

        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        // QVERIFY2 may evaluate its message even when the check passes, so the first box is read
        // just when there is one.
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QVERIFY(main->isVisible());
        // The super administrator sees three fixed nodes and then the servers; a delegated one
        // does not get Cache and Dynamic DNS, as the next test shows.
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "Cache", "Dynamic DNS"}) + servers);
        QCOMPARE(Children(main->MainTreeView, "FTP - Default"),
                 QStringList({"Status", "Paths", "Users", "Options", "Filter", "Log", "Actions", "Messages",
                              "Compression", "Encryption"}));
        QCOMPARE(Children(main->MainTreeView, "HTTP - Web").size(), 15);
        QVERIFY(!main->StatusPanelAddress->text().isEmpty());

        // The status round reaches the engine for every page.
        if (statusKnown) {
            // Sets the counter to where a single call of the timer handler runs the status round,
            // so the test does not have to wait for real seconds.
            main->secondsCounter = 3;
            main->TimerTimer();
            QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
            QVERIFY(PLGUIMainForm == main);
        } else {
            qInfo("The engine answers no status words yet: the status round is not tried.");
        }

        // Attached before the window closes, so the end of the login form cannot be missed; it may
        // arrive through the event loop, hence the retrying comparison below.
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        main->FileCloseMenuClick();
        QTRY_COMPARE(ended.size(), 1);
        const QString text = home->IniText();
        QVERIFY(text.contains("[Login Info]"));
        QVERIFY(text.contains("[MainWindow]"));
        // Closing saves the login, but the password must not be in it. The pattern matches at the
        // start of a line, so a key that merely ends in "Password" does not count.
        QVERIFY(!text.contains(QRegularExpression("(^|\\n)Password=")));
    }

    void delegatedAdministratorSeesOnlyItsPages() {
        // Both requests run as Root, which may create administrators; alice's own login follows
        // below.
        PLData added = Ask(PLTypeList::ADD_ADMIN_USER, {{PLTypeList::adminUsername, "alice"},
                                                        {PLTypeList::adminPassword, "alice-pw"}});
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QCOMPARE(QString::fromStdString(added.GetValue(PLTypeList::result)), QString("true"));
        // A web domain is given as server and domain joined by a star, so "Web*Default" is the
        // domain Default of the server Web. FTP access is limited to Second.
        PLData set = Ask(PLTypeList::SET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "alice"},
                                                          {PLTypeList::adminAssociatedFTPServers, "Second"},
                                                          {PLTypeList::adminAssociatedWebDomains, "Web*Default"},
                                                          {PLTypeList::adminIsSuper, "false"},
                                                          {PLTypeList::adminFTPUsersCount, "1"}});
        QCOMPARE(QString::fromStdString(set.GetValue(PLTypeList::result)), QString("true"));

        TPLGUIMainForm* main = LogIn("alice", "alice-pw");
        QVERIFY(main);
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        // Default is missing although the engine runs it, because alice was not given that server.
        // Of the ten FTP pages she gets two, and of the fifteen HTTP pages six.
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "FTP - Second", "HTTP - Web"}));
        QCOMPARE(Children(main->MainTreeView, "FTP - Second"), QStringList({"Paths", "Users"}));
        QCOMPARE(Children(main->MainTreeView, "HTTP - Web"),
                 QStringList({"Paths", "Users", "Log", "Default Pages", "Error Pages", "Folder Listing"}));
        QVERIFY(!main->isSuper);
    }

    // Fills in the form itself instead of using LogIn, because the spy has to be attached between
    // creating the form and the click.
    void wrongPasswordShowsOneBoxAndEnds() {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        login->IPLabeledEdit->setText("127.0.0.1");
        login->PortLabeledEdit->setText(QString::number(adminPort));
        login->UsernameLabeledEdit->setText("Root");
        login->PasswordLabeledEdit->setText("wrong");
        login->show();
        QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
        QTRY_COMPARE(ended.size(), 1);
        // One box, however many requests the failed login made. The engine's own reason follows
        // the semicolon and is left open.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.startsWith("Error in response from server: Authentication Error; "),
                 qPrintable(boxes->boxes[0].text));
        QVERIFY(PLGUIMainForm == nullptr);
    }

    void secureLoginPinsTheEnginesCertificate() {
        // initTestCase waited for the plain port alone. Testing the secure one here separates an
        // engine that does not offer it from a fault in the login.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, securePort);
        QVERIFY2(probe.waitForConnected(5000), "the engine's secure administration port opens with its certificate");
        probe.abort();

        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        login->IPLabeledEdit->setText("127.0.0.1");
        // Both ports are filled in; the check box decides which one is used.
        login->PortLabeledEdit->setText(QString::number(adminPort));
        login->SecurePortLabeledEdit->setText(QString::number(securePort));
        login->SecureConnectionCheckBox->setChecked(true);
        login->PasswordLabeledEdit->clear();
        // Agrees to the question about the unknown certificate, which is put while the click is
        // being handled, so the answer must be ready before it.
        boxes->answers = {true};
        QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
        TPLGUIMainForm* main = PLGUIMainForm;
        QVERIFY(main);
        QVERIFY(!boxes->boxes.isEmpty());
        // The fingerprint shown must be that of the certificate made in initTestCase, which ties
        // the question to this engine. With one box in total, nothing else was asked or reported.
        QVERIFY2(boxes->boxes[0].text.contains(AdminClient::Fingerprint(certificate)), qPrintable(boxes->boxes[0].text));
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(main->isVisible());
        // The suffix may be in the window's title or in the caption text; either will do.
        QVERIFY(main->windowTitle().endsWith(" (SSL)") || CaptionText().endsWith(" (SSL)"));
        QVERIFY(home->IniText().contains(AdminClient::Fingerprint(certificate)));
        main->FileCloseMenuClick();
        QTRY_VERIFY(PLGUIMainForm == nullptr);
    }

    void ftpAccountPagesGiveAUserItsFolder() {
        QTemporaryDir served;
        // The line break is part of the content, since curl's output is compared byte for byte
        // further down.
        QVERIFY(WriteText(served.path() + "/hello.txt", "hello from the GUI test\n"));
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TFtpServerFrame* ftp = FrameNamed<TFtpServerFrame>(main, "Second");
        QVERIFY(ftp);
        // Drops what the login may have shown, so that the checks for no box below speak for this
        // test's own steps.
        boxes->boxes.clear();

        // Users tab: bob joins the first group.
        ShowTab(main, ftp, "TabSheetUsersFTP");
        TUsersPage* users = ftp->usersPage;
        QVERIFY(users->TreeViewUsers->topLevelItemCount() > 0);
        {
            // Holds the answers for the two name dialogs in the order they are asked, user name
            // and then password. It has to exist before the click, and the block ends its life
            // right after.
            NameDialogAnswers names({QString("bob"), QString("bob-pw")});
            users->AddUserBitBtn->click();
        }
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QVERIFY(Node(users->TreeViewUsers, "bob"));
        QCOMPARE(users->TreeViewUsers->currentItem()->text(0), QString("bob"));

        // Paths tab: a folder through the folder dialog, its rights ticked.
        ShowTab(main, ftp, "TabSheetPathsFTP");
        TFtpPathsPage* paths = ftp->pathsPage;
        // The folder is added for the user selected here, so bob must be current before the button
        // is pressed.
        paths->TreeViewSettings->setCurrentItem(Node(paths->TreeViewSettings, "bob"));
        QTimer folderDialog;
        // Armed before the click, because the click does not return until the dialog has been
        // answered.
        AnswerFolderDialog(folderDialog, served.path());
        paths->AddFolderBitBtn->click();
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 1);
        paths->ListViewSettings->topLevelItem(0)->setSelected(true);
        QVERIFY(paths->CheckBoxRead->isEnabled());
        // A click flips a box, so the three rights are first brought to unticked whatever they
        // start as. The engine is then asked and must say false, and after one more click on each
        // it must say true. That shows both directions reach the engine.
        for (QCheckBox* box : {paths->CheckBoxRead, paths->CheckBoxList, paths->CheckBoxCD})
            if (box->isChecked()) box->click();
        // Asks the engine anew at each call instead of reading the check boxes. The path needs its
        // closing slash to match the entry of the folder.
        const auto rights = [&] {
            return Ask(PLTypeList::GET_FTP_PERMISSION_DATA, {{PLTypeList::serverName, "Second"},
                                                            {PLTypeList::userOrGroupName, "bob"},
                                                            {PLTypeList::path, served.path() + "/"}});
        };
        QCOMPARE(QString::fromStdString(rights().GetValue(PLTypeList::downloadChecked)), QString("false"));
        for (QCheckBox* box : {paths->CheckBoxRead, paths->CheckBoxList, paths->CheckBoxCD}) box->click();
        // Makes the folder bob's home, which is why the curl calls below find hello.txt directly
        // under the root of the server.
        paths->CheckBoxHome->click();
        const PLData after = rights();
        QCOMPARE(QString::fromStdString(after.GetValue(PLTypeList::downloadChecked)), QString("true"));
        QCOMPARE(QString::fromStdString(after.GetValue(PLTypeList::listChecked)), QString("true"));
        QCOMPARE(QString::fromStdString(after.GetValue(PLTypeList::cdChecked)), QString("true"));
        QCOMPARE(QString::fromStdString(after.GetValue(PLTypeList::homeFolderChecked)), QString("true"));

        // A real FTP client logs in as bob and lists and fetches.
        const QString url = "ftp://127.0.0.1:" + QString::number(secondFtpPort) + "/";
        // Uses the password typed into the dialog, so this also shows that it reached the engine
        // intact.
        const auto listing = Curl({"--user", "bob:bob-pw", url});
        QCOMPARE(listing.first, 0);
        QVERIFY2(listing.second.contains("hello.txt"), listing.second.constData());
        const auto file = Curl({"--user", "bob:bob-pw", url + "hello.txt"});
        QCOMPARE(file.second, QByteArray("hello from the GUI test\n"));

        // Dragged into a new group, which the engine then lists.
        main->MainTreeView->setCurrentItem(nullptr);
        ShowTab(main, ftp, "TabSheetUsersFTP");
        {
            NameDialogAnswers names({QString("staff")});
            users->AddGroupBitBtn->click();
        }
        QTreeWidget* tree = users->TreeViewUsers;
        // The dragged user is the current item, so bob has to be selected before the drag handlers
        // are called directly.
        tree->setCurrentItem(Node(tree, "bob"));
        // The target has to be accepted first, as a real drag would not drop on a node that
        // refuses it.
        QVERIFY(users->TreeViewUsersDragOver(Node(tree, "staff")));
        users->TreeViewUsersDragDrop(Node(tree, "staff"));
        QVERIFY(FtpMembers("Second").contains("bob:staff"));

        // Exported and imported again through the dialog: the users stay.
        tree->setCurrentItem(Node(tree, "staff"));
        bool applied = false;
        QString exported;
        QTimer poll;
        QElapsedTimer waited;
        // Started before the dialog opens, so the ten seconds allowed below include the time it
        // takes to appear.
        waited.start();
        // Runs while ImportExportUsersBitBtnClick is still waiting for its dialog; the flag and
        // the text carry the outcome back to the checks after it.
        connect(&poll, &QTimer::timeout, [&] {
            TImportExportUsersForm* dialog = OpenImportExportDialog();
            if (!dialog || !dialog->isVisible()) return;
            exported = dialog->Memo->toPlainText();
            // The export may fill in after the dialog shows, so an empty text is retried for up to
            // ten seconds and then taken as it is.
            if (exported.isEmpty() && waited.elapsed() < 10000) return;
            poll.stop();
            // Without bob in front the dialog is closed instead of applied. That lets the blocked
            // call return, and the test fails with the exported text as its message rather than
            // hanging.
            if (!exported.startsWith("bob ")) {
                dialog->reject();
                return;
            }
            dialog->ApplySaveUsersBitBtn->click();
            applied = true;
        });
        poll.start(10);
        users->ImportExportUsersBitBtnClick();
        QVERIFY2(applied, qPrintable(exported));
        // Success is announced in a box as well, so here the last box must be present and carry
        // the right text.
        QVERIFY2(!boxes->boxes.isEmpty() && boxes->boxes.last().text == "Users/passwords successfully imported!",
                 boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes.last().text));
        QVERIFY(FtpMembers("Second").contains("bob:staff"));
        QVERIFY(Node(tree, "bob"));
        // The membership survived the import, and this shows that bob's password did too.
        QCOMPARE(Curl({"--user", "bob:bob-pw", url + "hello.txt"}).first, 0);
    }

    void webAccountPagesProtectAFolder() {
        QTemporaryDir served;
        QVERIFY(WriteText(served.path() + "/index.html", "<p>guarded</p>\n"));
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        THttpServerFrame* web = FrameNamed<THttpServerFrame>(main, "Web");
        QVERIFY(web);
        ShowTab(main, web, "TabSheetPathsHTTP");
        // The domain list fills after the tab is shown, so the test waits for its first entry
        // before it starts to use the bar.
        QTRY_VERIFY(web->DomainBar()->DomainsListView->count() > 0);
        boxes->boxes.clear();

        // A new domain, chosen in the bar.
        {
            NameDialogAnswers names({QString("example.test")});
            web->DomainBar()->AddDomainButton->click();
        }
        QList<QListWidgetItem*> found = web->DomainBar()->DomainsListView->findItems("example.test", Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        // Selecting the entry must update the frame's selectedDomain, which tells the pages which
        // domain they work on; without it the next steps would change another domain.
        found.first()->setSelected(true);
        QCOMPARE(web->selectedDomain, QString("example.test"));

        // A user of the domain.
        ShowTab(main, web, "TabSheetUsersHTTP");
        TUsersPage* users = web->usersPage;
        QVERIFY(users->TreeViewUsers->topLevelItemCount() > 0);
        users->TreeViewUsers->setCurrentItem(users->TreeViewUsers->topLevelItem(0));
        {
            NameDialogAnswers names({QString("wendy"), QString("wendy-pw")});
            users->AddUserBitBtn->click();
        }
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QVERIFY(Node(users->TreeViewUsers, "wendy"));

        // A folder made the home folder, requiring a login, wendy assigned.
        ShowTab(main, web, "TabSheetPathsHTTP");
        THttpPathsPage* paths = web->pathsPage;
        TFolderSelectionForm::lastRemoteFolder = "/";  // the last test's folder is gone
        QTimer folderDialog;
        AnswerFolderDialog(folderDialog, served.path());
        paths->AddFolderButton->click();
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QList<QTreeWidgetItem*> folder = paths->ListView->findItems(served.path() + "/", Qt::MatchExactly);
        QCOMPARE(folder.size(), 1);
        // The old selection is cleared so that the new folder is the one selected row and the
        // settings below apply to it.
        paths->ListView->clearSelection();
        folder.first()->setSelected(true);
        QCOMPARE(paths->selectedFolderItem, folder.first());
        // The new folder may already be the home folder; a click then would switch that off, so it
        // is made just when needed.
        if (!paths->HomeFolderCheckBox->isChecked()) paths->HomeFolderCheckBox->click();
        QVERIFY(paths->HomeFolderCheckBox->isChecked());
        // wendy has to be current before the assign button is pressed, as it assigns the selected
        // user.
        paths->TreeViewPathsUsers->setCurrentItem(Node(paths->TreeViewPathsUsers, "wendy"));
        // Requiring a login is what makes assigning users possible here; the button is checked to
        // be enabled afterwards.
        paths->RequireAuthorizationCheckBox->click();
        QVERIFY(paths->RequireAuthorizationCheckBox->isChecked());
        QVERIFY(paths->AssignFolderUserButton->isEnabled());
        paths->AssignFolderUserButton->click();
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 1);
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));

        const QString url = "http://127.0.0.1:" + QString::number(webPort) + "/index.html";
        // The body is thrown away and the status code printed in its place, so the output is just
        // "401" or "200". The Host header selects the domain, since the URL holds the bare
        // loopback address.
        const QStringList status = {"-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: example.test"};
        // The same page is asked for without a login, with wendy's, and with a wrong password. A
        // 401 on both sides of the 200 shows that the folder is guarded and that the password
        // really is compared.
        QCOMPARE(Curl(status + QStringList{url}).second, QByteArray("401"));
        QCOMPARE(Curl(status + QStringList{"-u", "wendy:wendy-pw", url}).second, QByteArray("200"));
        QCOMPARE(Curl({"-H", "Host: example.test", "-u", "wendy:wendy-pw", url}).second, QByteArray("<p>guarded</p>\n"));
        QCOMPARE(Curl(status + QStringList{"-u", "wendy:wrong", url}).second, QByteArray("401"));
    }

    // With TELLAR_SCREENS set (a folder), pictures of the account pages after
    // the tests above filled them; run under a real display server (Xvfb).
    void accountPageScreenshots() {
        const QString folder = QString::fromLocal8Bit(qgetenv("TELLAR_SCREENS"));
        if (folder.isEmpty()) QSKIP("TELLAR_SCREENS names no folder");
        QVERIFY(QDir().mkpath(folder));
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        main->resize(960, 640);
        // Pictures taken before the window has painted for the first time could show an unfinished
        // layout.
        QTRY_VERIFY(!main->firstPaint);
        auto save = [&](const QString& name) {
            // Leaves 300 ms for pending events and painting to settle before the window is
            // captured.
            QTest::qWait(300);
            QVERIFY(main->grab().save(folder + "/" + name + ".png"));
        };
        TFtpServerFrame* ftp = FrameNamed<TFtpServerFrame>(main, "Second");
        QVERIFY(ftp);
        ShowTab(main, ftp, "TabSheetUsersFTP");
        // The accounts come from earlier tests. When this one runs alone they are missing, and the
        // picture is then taken without a selection instead of failing.
        if (QTreeWidgetItem* bob = Node(ftp->usersPage->TreeViewUsers, "bob"))
            ftp->usersPage->TreeViewUsers->setCurrentItem(bob);
        save("ftp-users");
        ShowTab(main, ftp, "TabSheetPathsFTP");
        if (QTreeWidgetItem* bob = Node(ftp->pathsPage->TreeViewSettings, "bob")) {
            ftp->pathsPage->TreeViewSettings->setCurrentItem(bob);
            if (ftp->pathsPage->ListViewSettings->topLevelItemCount() > 0)
                ftp->pathsPage->ListViewSettings->topLevelItem(0)->setSelected(true);
        }
        save("ftp-paths");
        THttpServerFrame* web = FrameNamed<THttpServerFrame>(main, "Web");
        QVERIFY(web);
        ShowTab(main, web, "TabSheetPathsHTTP");
        const QList<QListWidgetItem*> domain = web->DomainBar()->DomainsListView->findItems("example.test", Qt::MatchExactly);
        if (!domain.isEmpty()) domain.first()->setSelected(true);
        THttpPathsPage* paths = web->pathsPage;
        if (QTreeWidgetItem* wendy = Node(paths->TreeViewPathsUsers, "wendy")) paths->TreeViewPathsUsers->setCurrentItem(wendy);
        const int folders = paths->ListView->topLevelItemCount();
        // Picks the last row of the folder list; the check keeps the index from becoming -1 on an
        // empty list.
        if (folders > 0) {
            paths->ListView->clearSelection();
            paths->ListView->topLevelItem(folders - 1)->setSelected(true);
            if (paths->ListViewSettings->topLevelItemCount() > 0) paths->ListViewSettings->topLevelItem(0)->setSelected(true);
        }
        save("web-paths");
        ShowTab(main, web, "TabSheetUsersHTTP");
        save("web-users");
    }

    // Last: the engine goes away under a running session.
    void ftpStatusStopStartAndConnectedClients() {
        // Tries the four words without fields before the login, so an engine that lacks one of
        // them skips the test instead of failing halfway through.
        if (!EngineKnows(PLTypeList::GET_FTP_STATUS) || !EngineKnows(PLTypeList::STOP_FTP_SERVER) ||
            !EngineKnows(PLTypeList::GET_FTP_ACTIONS) || !EngineKnows(PLTypeList::DISCONNECT_FTP_USER))
            QSKIP("the engine does not answer the FTP control words yet");
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TFtpServerFrame* second = nullptr;
        // The three fixed entries of Root's tree come before the servers, so the search starts at
        // 3; kind and name then settle which frame it is.
        for (int i = 3; i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<TFtpServerFrame*>(main->PageFrame(i)))
                if (frame->serverName == "Second") second = frame;
        QVERIFY(second);
        second->RefreshStatusBitBtnClick();
        QCOMPARE(second->StatusTab()->StatusLabel->text(), QString("Running"));

        // A connected client is listed and "Disconnect Selected" drops it.
        QTcpSocket ftp;
        ftp.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        QVERIFY(ftp.waitForConnected(5000));
        // The greeting may already be in the buffer, and waitForReadyRead would then wait for data
        // that does not come, so canReadLine is asked first.
        QVERIFY(QTest::qWaitFor([&] { return ftp.canReadLine() || (ftp.waitForReadyRead(100) && ftp.canReadLine()); },
                                10000));
        // 220 is the FTP reply for a service that is ready, so the session now exists on the
        // engine's side.
        QVERIFY(ftp.readLine().startsWith("220"));
        // The list is rebuilt at the engine's tick: until then it may still
        // show the account test's last session, so wait for this one's row.
        QTreeWidget* reports = second->ActionsTab()->ListViewReports;
        // The local port of this socket is what tells its row from one left by another client; the
        // list shows it in column 3 and the address in column 2.
        const QString ownPort = QString::number(ftp.localPort());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Refilled on each try, as the list does not change by itself while the test
                // waits. Both conditions are needed: one row, and that row is this connection.
                second->ActionsTab()->RefillActions();
                return reports->topLevelItemCount() == 1 && reports->topLevelItem(0)->text(3) == ownPort;
            },
            10000));
        QCOMPARE(reports->topLevelItem(0)->text(2), QString("127.0.0.1"));
        reports->topLevelItem(0)->setSelected(true);
        second->ActionsTab()->DisconnectSelectedBitBtnClick();
        // The row must be gone as soon as the handler returns, without another refill; whether the
        // engine really dropped the client is checked next.
        QCOMPARE(reports->topLevelItemCount(), 0);
        const bool dropped = QTest::qWaitFor(
            [&] {
                // The socket learns that the other side has closed while it waits for data, so
                // this call is what lets the state below change.
                ftp.waitForReadyRead(100);
                return ftp.state() == QAbstractSocket::UnconnectedState;
            },
            10000);
        // Read again for the message below, so that a failure shows what the engine lists now and
        // not the list already emptied above.
        if (!dropped) second->ActionsTab()->RefillActions();
        QVERIFY2(dropped, qPrintable("still connected from port " + ownPort + "; listed now: " +
                                     QString::number(reports->topLevelItemCount()) + " row(s)" +
                                     (reports->topLevelItemCount() ? ", the first from port " + reports->topLevelItem(0)->text(3)
                                                                   : QString())));

        // Stop: the engine reports it stopped and the port is closed.
        boxes->defaultAnswer = true;  // a dropped client may still be counted for a moment
        second->StatusTab()->StopBitBtnClick();
        QCOMPARE(second->StatusTab()->StatusLabel->text(), QString("Stopped"));
        // Stopped is checked twice: first as the button leaves the label, then after a refresh
        // that asks the engine, which must agree.
        second->RefreshStatusBitBtnClick();
        QCOMPARE(second->StatusTab()->StatusLabel->text(), QString("Stopped"));
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        // The label is the engine's own word; a refused connection shows that the port is really
        // closed.
        QVERIFY(!refused.waitForConnected(2000));
        // Start brings it back.
        second->StatusTab()->RestartBitBtnClick();
        QCOMPARE(second->StatusTab()->StatusLabel->text(), QString("Running"));
        // A new socket, because the point is that the port accepts fresh connections again after
        // the restart.
        QTcpSocket again;
        again.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        QVERIFY(again.waitForConnected(5000));
    }

    void stoppingTheEngineClosesTheWindowAtTheNextPoll() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        // No box may be there from the login, or the count of one at the end would prove nothing.
        QVERIFY(boxes->boxes.isEmpty());
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
        // The process must be gone before the poll, otherwise a request could still be answered
        // during the shutdown.
        QVERIFY(engine.waitForFinished(20000));
        // As in the first test, brings the round forward so that one call of the handler polls the
        // engine.
        main->secondsCounter = 3;
        main->TimerTimer();
        // The failed poll closes the main window and ends the login form with it, possibly through
        // the event loop, so this waits for the signal.
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(PLGUIMainForm == nullptr);
        // A status round may ask for several pages, yet the user must see a single message about
        // the lost engine.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("is unreachable!"));
    }
};

QTEST_MAIN(EngineSessionTest)
#include "test_gui_engine.moc"
