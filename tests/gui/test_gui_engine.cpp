// The administration program against a real engine started in a temporary
// folder on loopback ports: login, the tree the engine's state builds, a
// delegated administrator's pages, a wrong password, and the engine stopping
// under a running session.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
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
#include "gui/AdminClient.h"
#include "gui/FtpServerFrame.h"
#include "gui/LoginForm.h"
#include "gui/MainForm.h"
#include "gui/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

QStringList TopNodes(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

QStringList Children(QTreeWidget* tree, const QString& top) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == top)
            for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c)
                texts << tree->topLevelItem(i)->child(c)->text(0);
    return texts;
}

void WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace

class EngineSessionTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir engineHome;
    QProcess engine;
    quint16 adminPort = 0;
    quint16 securePort = 0;
    quint16 secondFtpPort = 0;
    QSslCertificate certificate;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AdminClient> client;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<MemoryPasswordStore> keyring;
    std::unique_ptr<TLoginForm> login;
    ConnectionSettings direct;

    // One request straight through a client, outside any window.
    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields, const std::string& user = "Root",
               const std::string& password = "") {
        direct = ConnectionSettings{"127.0.0.1", std::to_string(adminPort), "", false, user, password};
        client->SetConnection(&direct);
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        PLData reply("", false);
        client->SendRequest(request, reply);
        return reply;
    }

    // Whether the engine has a handler for the word yet.
    bool EngineKnows(const char* word) {
        const PLData reply = Ask(word, {});
        const bool known = !(reply.Word() == PLTypeList::ERROR &&
                             reply.GetValue(PLTypeList::errorMessage).rfind("Command Not Defined", 0) == 0);
        boxes->boxes.clear();
        return known;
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
        adminPort = FreeLoopbackPort();
        securePort = FreeLoopbackPort();
        QSslKey key;
        QVERIFY(MakeCertificate(engineHome.path(), "admin", certificate, key));
        const QString closed = "http://127.0.0.1:" + QString::number(FreeLoopbackPort()) + "/";
        WriteFile(folder + "PelliforServer.ini",
                  "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + QString::number(adminPort) +
                      "\r\nSecurePort=" + QString::number(securePort) + "\r\nCertFile=" + folder +
                      "admin.crt\r\nPrivateKey=" + folder + "admin.key\r\n[FTP Servers]\r\nCount=2\r\n0=Default\r\n1=Second\r\n[HTTP Servers]\r\nCount=1\r\n0=Web\r\n"
                      "[ServerData]\r\nPort=" + QString::number(FreeLoopbackPort()) +
                      "\r\nUserSetServerIP=127.0.0.1\r\nPASVIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                      "StartServerOnNextRun=1\r\nIPGetterDirectoryURL=" + closed + "\r\nIPGetterFallbackURLList=" +
                      closed + "\r\nIPGetterURLList=" + closed + "\r\n");
        secondFtpPort = FreeLoopbackPort();
        WriteFile(folder + "FTP - Second - PLS.ini",
                  "[ServerData]\r\nPort=" + QString::number(secondFtpPort) +
                      "\r\nUserSetServerIP=127.0.0.1\r\nServerFirstRun=0\r\nStartServerOnNextRun=1\r\n");
        WriteFile(folder + "HTTP - Web - PLS.ini",
                  "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + QString::number(FreeLoopbackPort()) +
                      "\r\nRunWebServerNextTime=1\r\nSecureWebServerPort=" + QString::number(FreeLoopbackPort()) +
                      "\r\nRunSecureWebServerNextTime=0\r\n");
        engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        engine.setStandardOutputFile(QProcess::nullDevice());
        engine.start(program, {"--home", folder});
        QVERIFY2(engine.waitForStarted(10000), "the engine starts");
        bool listening = false;
        for (int attempt = 0; attempt < 200 && !listening && engine.state() == QProcess::Running; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, adminPort);
            listening = probe.waitForConnected(100);
            if (!listening) QTest::qWait(50);
        }
        QVERIFY2(listening, "the engine's administration port opens");

        home = std::make_unique<TestHome>();
        client = std::make_unique<AdminClient>();
        boxes = std::make_unique<RecordingBoxes>();
        const PLData reply = Ask(PLTypeList::INITIALIZE, {});
        const bool answers = reply.Word() == PLTypeList::INITIALIZE;
        boxes.reset();
        client.reset();
        home.reset();
        if (!answers) QSKIP("the engine's administration listener does not answer INITIALIZE yet");
    }

    void init() {
        home = std::make_unique<TestHome>();
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\n");
        client = std::make_unique<AdminClient>();
        client->SetTransferTimeout(20000);
        boxes = std::make_unique<RecordingBoxes>();
        keyring = std::make_unique<MemoryPasswordStore>();
        TPLGUIMainForm::ipQuestionPending = true;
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

    void cleanupTestCase() {
        if (engine.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
            if (!engine.waitForFinished(20000)) engine.kill();
        }
    }

    void rootSeesEveryServerWithItsPages() {
        const bool statusKnown = EngineKnows(PLTypeList::GET_FTP_STATUS) && EngineKnows(PLTypeList::GET_HTTP_STATUS);
        const PLData initialize = Ask(PLTypeList::INITIALIZE, {});
        QCOMPARE(QString::fromStdString(initialize.Word()), QString("INITIALIZE"));
        const QStringList servers = ExpectedServerNodes(initialize);
        QVERIFY(servers.contains("FTP - Default"));
        QVERIFY(servers.contains("FTP - Second"));
        QVERIFY(servers.contains("HTTP - Web"));

        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QVERIFY(main->isVisible());
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "Cache", "Dynamic DNS"}) + servers);
        QCOMPARE(Children(main->MainTreeView, "FTP - Default"),
                 QStringList({"Status", "Paths", "Users", "Options", "Filter", "Log", "Actions", "Messages",
                              "Compression", "Encryption"}));
        QCOMPARE(Children(main->MainTreeView, "HTTP - Web").size(), 15);
        QVERIFY(!main->StatusPanelAddress->text().isEmpty());

        // The status round reaches the engine for every page.
        if (statusKnown) {
            main->secondsCounter = 3;
            main->TimerTimer();
            QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
            QVERIFY(PLGUIMainForm == main);
        } else {
            qInfo("The engine answers no status words yet: the status round is not tried.");
        }

        QSignalSpy ended(login.get(), &TLoginForm::finished);
        main->FileCloseMenuClick();
        QTRY_COMPARE(ended.size(), 1);
        const QString text = home->IniText();
        QVERIFY(text.contains("[Login Info]"));
        QVERIFY(text.contains("[MainWindow]"));
        QVERIFY(!text.contains(QRegularExpression("(^|\\n)Password=")));
    }

    void delegatedAdministratorSeesOnlyItsPages() {
        PLData added = Ask(PLTypeList::ADD_ADMIN_USER, {{PLTypeList::adminUsername, "alice"},
                                                        {PLTypeList::adminPassword, "alice-pw"}});
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QCOMPARE(QString::fromStdString(added.GetValue(PLTypeList::result)), QString("true"));
        PLData set = Ask(PLTypeList::SET_ADMIN_SETTINGS, {{PLTypeList::adminUsername, "alice"},
                                                          {PLTypeList::adminAssociatedFTPServers, "Second"},
                                                          {PLTypeList::adminAssociatedWebDomains, "Web*Default"},
                                                          {PLTypeList::adminIsSuper, "false"},
                                                          {PLTypeList::adminFTPUsersCount, "1"}});
        QCOMPARE(QString::fromStdString(set.GetValue(PLTypeList::result)), QString("true"));

        TPLGUIMainForm* main = LogIn("alice", "alice-pw");
        QVERIFY(main);
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes[0].text));
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "FTP - Second", "HTTP - Web"}));
        QCOMPARE(Children(main->MainTreeView, "FTP - Second"), QStringList({"Paths", "Users"}));
        QCOMPARE(Children(main->MainTreeView, "HTTP - Web"),
                 QStringList({"Paths", "Users", "Log", "Default Pages", "Error Pages", "Folder Listing"}));
        QVERIFY(!main->isSuper);
    }

    void wrongPasswordShowsOneBoxAndEnds() {
        login = std::make_unique<TLoginForm>();
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        login->IPLabeledEdit->setText("127.0.0.1");
        login->PortLabeledEdit->setText(QString::number(adminPort));
        login->UsernameLabeledEdit->setText("Root");
        login->PasswordLabeledEdit->setText("wrong");
        login->show();
        QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.startsWith("Error in response from server: Authentication Error; "),
                 qPrintable(boxes->boxes[0].text));
        QVERIFY(PLGUIMainForm == nullptr);
    }

    void secureLoginPinsTheEnginesCertificate() {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, securePort);
        QVERIFY2(probe.waitForConnected(5000), "the engine's secure administration port opens with its certificate");
        probe.abort();

        login = std::make_unique<TLoginForm>();
        login->show();
        login->IPLabeledEdit->setText("127.0.0.1");
        login->PortLabeledEdit->setText(QString::number(adminPort));
        login->SecurePortLabeledEdit->setText(QString::number(securePort));
        login->SecureConnectionCheckBox->setChecked(true);
        login->PasswordLabeledEdit->clear();
        boxes->answers = {true};
        QTest::mouseClick(login->ConnectBitBtn, Qt::LeftButton);
        TPLGUIMainForm* main = PLGUIMainForm;
        QVERIFY(main);
        QVERIFY(!boxes->boxes.isEmpty());
        QVERIFY2(boxes->boxes[0].text.contains(AdminClient::Fingerprint(certificate)), qPrintable(boxes->boxes[0].text));
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(main->isVisible());
        QVERIFY(main->windowTitle().endsWith(" (SSL)") || CaptionText().endsWith(" (SSL)"));
        QVERIFY(home->IniText().contains(AdminClient::Fingerprint(certificate)));
        main->FileCloseMenuClick();
        QTRY_VERIFY(PLGUIMainForm == nullptr);
    }

    // Last: the engine goes away under a running session.
    void ftpStatusStopStartAndConnectedClients() {
        if (!EngineKnows(PLTypeList::GET_FTP_STATUS) || !EngineKnows(PLTypeList::STOP_FTP_SERVER) ||
            !EngineKnows(PLTypeList::GET_FTP_ACTIONS) || !EngineKnows(PLTypeList::DISCONNECT_FTP_USER))
            QSKIP("the engine does not answer the FTP control words yet");
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        TFtpServerFrame* second = nullptr;
        for (int i = 3; i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<TFtpServerFrame*>(main->PageFrame(i)))
                if (frame->serverName == "Second") second = frame;
        QVERIFY(second);
        second->RefreshStatusBitBtnClick();
        QCOMPARE(second->StatusLabel->text(), QString("Running"));

        // A connected client is listed and "Disconnect Selected" drops it.
        QTcpSocket ftp;
        ftp.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        QVERIFY(ftp.waitForConnected(5000));
        QVERIFY(QTest::qWaitFor([&] { return ftp.canReadLine() || (ftp.waitForReadyRead(100) && ftp.canReadLine()); },
                                10000));
        QVERIFY(ftp.readLine().startsWith("220"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                second->RefillActions();
                return second->ListViewReports->topLevelItemCount() == 1;
            },
            10000));
        QCOMPARE(second->ListViewReports->topLevelItem(0)->text(2), QString("127.0.0.1"));
        second->ListViewReports->topLevelItem(0)->setSelected(true);
        second->DisconnectSelectedBitBtnClick();
        QCOMPARE(second->ListViewReports->topLevelItemCount(), 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                ftp.waitForReadyRead(100);
                return ftp.state() == QAbstractSocket::UnconnectedState;
            },
            10000));

        // Stop: the engine reports it stopped and the port is closed.
        boxes->defaultAnswer = true;  // a dropped client may still be counted for a moment
        second->StopBitBtnClick();
        QCOMPARE(second->StatusLabel->text(), QString("Stopped"));
        second->RefreshStatusBitBtnClick();
        QCOMPARE(second->StatusLabel->text(), QString("Stopped"));
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        QVERIFY(!refused.waitForConnected(2000));
        // Start brings it back.
        second->RestartBitBtnClick();
        QCOMPARE(second->StatusLabel->text(), QString("Running"));
        QTcpSocket again;
        again.connectToHost(QHostAddress::LocalHost, secondFtpPort);
        QVERIFY(again.waitForConnected(5000));
    }

    void stoppingTheEngineClosesTheWindowAtTheNextPoll() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QVERIFY(boxes->boxes.isEmpty());
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        ::kill(static_cast<pid_t>(engine.processId()), SIGTERM);
        QVERIFY(engine.waitForFinished(20000));
        main->secondsCounter = 3;
        main->TimerTimer();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(PLGUIMainForm == nullptr);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("is unreachable!"));
    }
};

QTEST_MAIN(EngineSessionTest)
#include "test_gui_engine.moc"
