// The server frames' Status, Log and Actions tabs against a scripted
// endpoint on loopback, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>

#include "GuiTestSupport.h"
#include "common/PLData.h"
#include "common/TextHelpers.h"
#include "gui/client/AdminClient.h"
#include "gui/server/LogTab.h"
#include "gui/server/ActionsTab.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/ftp/FtpOptionsTab.h"
#include "gui/ftp/FtpStatusTab.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/web/HttpStatusTab.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/admin/SuperAdminPage.h"

using namespace tellar;
using namespace tellar::test;

using Fields = ReplyFields;

// Drives the tabs of one FTP server and one web server in a real main window, while the engine
// behind them is a script. A test fills replies with the fields the engine shall answer to a
// request word, logs in, and calls a frame's handlers or clicks its buttons. It then compares the
// widgets with the script, and words and requestBodies with the requests it expects. Those two
// lists run in step, so the body at an index belongs to the word at that index as long as both are
// cleared together. Answers to message boxes are queued in boxes before the click that raises the
// box, and the replies a login needs must be set before LogIn.
class PagesTest : public QObject, ScriptedEngineFixture {
    Q_OBJECT
private:
    // Pages 0 to 2 belong to the administrator, so the fixture's FTP server stands at page 3 and
    // its web server at page 4. The cast gives null for a frame of the other kind, so these
    // indexes hold only while the session starts with exactly these two servers in this order.
    TFtpServerFrame* Ftp(TPLGUIMainForm* main) { return qobject_cast<TFtpServerFrame*>(main->PageFrame(3)); }
    THttpServerFrame* Web(TPLGUIMainForm* main) { return qobject_cast<THttpServerFrame*>(main->PageFrame(4)); }

    // Asks whether the widget itself was hidden, not whether it can be seen. isVisible would be
    // false for each widget on a tab that is not in front, and several tests read the Status tab
    // without bringing it forward.
    static bool Shown(QWidget* widget) { return !widget->isHidden(); }

private slots:
    // Qt Test runs this before each test and before each data row, so no reply set by one row is
    // there to serve the next. The web server gets one domain, "Default". The two ip flags are
    // static members that outlive a window, so they are put back here rather than left as the
    // previous test had them.
    void init() {
        QVERIFY(SetUpSession());
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default"}};
        TPLGUIMainForm::ipQuestionPending = true;
        TPLGUIMainForm::ipRetry = false;
    }
    // Runs after a failed test too, since a failing QVERIFY merely returns from the test function.
    // Session cleanup therefore belongs here and not at the end of a test.
    void cleanup() { TearDownSession(); }

    // The rows mix the spelling of the running flag with the number of users: "TRUE" and "true"
    // must both count as running. The wording changes with the number, from "No user" over "1
    // user" to "2 users".
    void ftpStatusShowsStateUsersAndTransfers_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("countText");
        QTest::addColumn<bool>("someUsers");
        QTest::newRow("running, none") << "TRUE" << "0" << "No user" << false;
        QTest::newRow("running, one") << "true" << "1" << "1 user" << true;
        // A stopped server that still reports two users sets the window's flag for connected
        // users: the flag follows the count and not the running state.
        QTest::newRow("stopped, two") << "false" << "2" << "2 users" << true;
        // The empty count is a marker for the test below, which then leaves the field out of the
        // reply altogether. An absent count must read as no user.
        QTest::newRow("count missing") << "true" << "" << "No user" << false;
    }
    // Scripts one status reply, presses refresh and checks that the reply reaches the label, the
    // two lamps, the three buttons, the user count and the transfer text. The single request must
    // also name the server it is about, here "alpha".
    void ftpStatusShowsStateUsersAndTransfers() {
        QFETCH(QString, running);
        QFETCH(QString, count);
        QFETCH(QString, countText);
        QFETCH(bool, someUsers);
        // The download count carries a fraction on purpose. The expected text below is built from
        // 2048, so 2048.7 must lose its fraction and not be rounded up to 2049.
        Fields fields{{"serverRunning", running}, {"downloadBytes", "2048.7"}, {"uploadBytes", "5000000"}};
        if (!count.isEmpty()) fields << qMakePair(QString("clientCount"), count);
        replies["GET_FTP_STATUS"] = fields;
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->RefreshStatusBitBtnClick();
        QCOMPARE(words, QStringList({"GET_FTP_STATUS"}));
        QCOMPARE(Field(requestBodies[0], "serverName"), QString("alpha"));
        // Start and the red lamp go with a stopped server, Stop and the green lamp with a running
        // one, so one flag and its negation give the expected value of all four. Restart is
        // expected to be enabled in both states.
        const bool up = running.compare("true", Qt::CaseInsensitive) == 0;
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), up ? QString("Running") : QString("Stopped"));
        QCOMPARE(Shown(ftp->StatusTab()->listener.greenImage), up);
        QCOMPARE(Shown(ftp->StatusTab()->listener.redImage), !up);
        QCOMPARE(ftp->StatusTab()->listener.startButton->isEnabled(), !up);
        QCOMPARE(ftp->StatusTab()->listener.stopButton->isEnabled(), up);
        QVERIFY(ftp->StatusTab()->listener.restartButton->isEnabled());
        QCOMPARE(ftp->StatusTab()->ClientCountLabel->text(), countText);
        QCOMPARE(main->someServerHasUsers, someUsers);
        // Upload comes first in the text although the reply lists download first. With swapped
        // values the check would fail, because 5000000 and 2048 format differently.
        QCOMPARE(ftp->StatusTab()->TransferredFTPKBDisplayLabel->text(),
                 QString::fromStdString(FormatByteSize(false, 5000000)) + " UL, " +
                     QString::fromStdString(FormatByteSize(false, 2048)) + " DL");
    }

    // The reply has no byte counts at all. State and user count must still be taken over, while
    // the transfer label keeps the "0KB UL, 0KB DL" it had before the refresh: one unusable field
    // must not discard the rest of the reply.
    void byteCountsThatAreNoNumbersKeepTheTransferredText() {
        replies["GET_FTP_STATUS"] = {{"serverRunning", "true"}, {"clientCount", "1"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->RefreshStatusBitBtnClick();
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Running"));
        QCOMPARE(ftp->StatusTab()->ClientCountLabel->text(), QString("1 user"));
        QCOMPARE(ftp->StatusTab()->TransferredFTPKBDisplayLabel->text(), QString("0KB UL, 0KB DL"));
    }

    // Selecting a tree node must bring its tab up and load it without a press on refresh.
    void showingTheStatusTabRefreshesIt() {
        replies["GET_FTP_STATUS"] = {{"serverRunning", "true"}, {"clientCount", "3"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        // Moves to the second tab node first. Selecting the node that is already current raises no
        // change signal, so without this step the selection of the first node might do nothing.
        // The requests this detour causes are cleared before the real step.
        main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(3)->child(1));
        words.clear();
        main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(3)->child(0));
        QCOMPARE(Ftp(main)->StatusTab()->ClientCountLabel->text(), QString("3 users"));
        QCOMPARE(words, QStringList({"GET_FTP_STATUS"}));
    }

    // In each row the window starts on one server's page and the click goes to a tab node of the
    // other, so one click has to change both the page and the tab. The word is the request that
    // loads the target tab.
    void clickingATabNodeOfAnotherServerLoadsTheTabOnce_data() {
        QTest::addColumn<int>("startPage");
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("nodeText");
        QTest::addColumn<QString>("word");
        QTest::newRow("web to FTP log") << 4 << 3 << "Log" << "GET_FTP_LOG_SETTINGS";
        QTest::newRow("web to FTP actions") << 4 << 3 << "Actions" << "GET_FTP_ACTIONS";
        QTest::newRow("FTP to web actions") << 3 << 4 << "Actions" << "GET_HTTP_ACTIONS";
        QTest::newRow("FTP to web status") << 3 << 4 << "Status" << "GET_HTTP_STATUS";
    }
    // Changing the page and changing the tab can each trigger a load, and so can the tree
    // following the page. The test uses a real mouse click to get all of these signals in their
    // natural order, and then checks that the tab was loaded once and that the tree and the page
    // agree.
    void clickingATabNodeOfAnotherServerLoadsTheTabOnce() {
        QFETCH(int, startPage);
        QFETCH(int, server);
        QFETCH(QString, nodeText);
        QFETCH(QString, word);
        // No tips window in front of the tree.
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\n");
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        // A mouse click needs a tree that is laid out on the screen, and the left panel may be
        // hidden after login.
        if (main->PanelLeft->isHidden()) main->ShowTreeViewEditMenuClick();
        main->ActivatePage(startPage);
        QTreeWidgetItem* root = main->MainTreeView->topLevelItem(server);
        QTreeWidgetItem* node = nullptr;
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == nodeText) node = root->child(i);
        QVERIFY(node);
        // The node must be unfolded and scrolled into view before its place is read: an item under
        // a collapsed parent has no rectangle, and the click would miss it.
        main->MainTreeView->expandItem(root);
        main->MainTreeView->scrollToItem(node);
        Record();
        // The rectangle is in the coordinates of the viewport, which is why the click below goes
        // to the viewport and not to the tree widget. The point lies 4 pixels inside the left edge
        // and halfway down the row.
        const QRect place = main->MainTreeView->visualItemRect(node);
        QTest::mouseClick(main->MainTreeView->viewport(), Qt::LeftButton, {}, QPoint(place.left() + 4, place.center().y()));
        QCOMPARE(main->MainTreeView->currentItem(), node);
        QCOMPARE(main->PageControlServer->currentIndex(), server);
        QCOMPARE(words.count(word), 1);
        // Covers the other requests the click may cause: whatever was sent, nothing may have been
        // sent twice.
        for (const QString& sent : words) QCOMPARE(words.count(sent), 1);
    }

    // Each row gives the engine's user count, the answers to queue, the exact requests in order
    // and the number of boxes. With "0" no answer is queued, because no question may come up.
    void ftpRestartAsksOnlyWhenUsersAreConnected_data() {
        QTest::addColumn<QString>("users");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("questions");
        QTest::newRow("no users") << "0" << QList<bool>{} << QStringList{"GET_FTP_USER_COUNT", "RESTART_FTP_SERVER", "FTP_SERVER_ACTIVE"} << 0;
        QTest::newRow("users, yes") << "4" << QList<bool>{true} << QStringList{"GET_FTP_USER_COUNT", "RESTART_FTP_SERVER", "FTP_SERVER_ACTIVE"} << 1;
        // A refusal takes RESTART_FTP_SERVER out of the sequence but not the closing
        // FTP_SERVER_ACTIVE, so the display is brought up to date even when nothing was restarted.
        QTest::newRow("users, no") << "4" << QList<bool>{false} << QStringList{"GET_FTP_USER_COUNT", "FTP_SERVER_ACTIVE"} << 1;
    }
    // The handler asks for the user count, asks the user if the count is not zero, restarts on a
    // yes and finally asks whether the server is active. Comparing the whole word list checks the
    // order as well as the presence of these steps.
    void ftpRestartAsksOnlyWhenUsersAreConnected() {
        QFETCH(QString, users);
        QFETCH(QList<bool>, answers);
        QFETCH(QStringList, sent);
        QFETCH(int, questions);
        replies["GET_FTP_USER_COUNT"] = {{"userCount", users}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        for (bool answer : answers) boxes->answers.push_back(answer);
        // "Start" behaves as "Restart".
        TFtpServerFrame* ftp = Ftp(main);
        // A click on a disabled button is swallowed by Qt. The refresh brings the Status tab into
        // the state in which Start can be pressed, and its own request is cleared so that the list
        // below holds the click's requests alone.
        ftp->RefreshStatusBitBtnClick();
        words.clear();
        QTest::mouseClick(ftp->StatusTab()->listener.startButton, Qt::LeftButton);
        QCOMPARE(words, sent);
        QCOMPARE(boxes->boxes.size(), questions);
        // The 4 in the text comes from the GET_FTP_USER_COUNT reply fetched by this very click,
        // not from the status display.
        if (questions) {
            QCOMPARE(boxes->boxes[0].caption, QString("Really Restart FTP Server?"));
            QCOMPARE(boxes->boxes[0].text,
                     QString("The changes you have made requires the restarting of server which requires the "
                             "disconnection of the connected 4 users. Do you accept to restart?"));
        }
        // Holds for the row with the refusal too, because the label is set from the final
        // FTP_SERVER_ACTIVE answer and not from whether a restart was sent.
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Running"));
        QVERIFY(ftp->StatusTab()->listener.stopButton->isEnabled());
    }

    // The restart itself is accepted, but the engine then says that the server is not active. The
    // display must go by that second answer: Stopped, with Start enabled for another try, and one
    // box with the reason. The zero user count keeps the restart question out of the box count.
    void aRestartThatLeavesTheServerDownSaysWhy() {
        replies["FTP_SERVER_ACTIVE"] = {{"result", "false"}};
        replies["GET_FTP_USER_COUNT"] = {{"userCount", "0"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->StatusTab()->RestartBitBtnClick();
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Stopped"));
        QVERIFY(ftp->StatusTab()->listener.startButton->isEnabled());
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Possibly the port is allocated by another server. Please select "
                                               "another port from Options."));
    }

    // A stopped server that should run says why, from the engine's log text.
    void aStoppedServerSaysWhyFromTheLog_data() {
        // The lines are comma text: quoted entries parted by commas, each of the server's own
        // messages opening with "! ". The expected reason is the bare message, without that mark.
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("reason");
        QTest::newRow("log says why")
            << "\"! FTP server started (01-01-2026 10:00:00)\",\"! FTP server stopped (01-01-2026 10:01:00)\","
               "\"! FTP server cannot start. Possible reason: the listening port is already used by some other "
               "program/server!\",> 220 hello"
            << "FTP server cannot start. Possible reason: the listening port is already used by some other "
               "program/server!";
        // Order decides here. The failure comes first and a start follows it, so the failure no
        // longer explains the present state, and the general text about the port is expected
        // instead of the certificate message.
        QTest::newRow("a later start clears it")
            << "\"! FTP server cannot start. Possible reason: SSL certificate invalid!\","
               "\"! FTP server started (01-01-2026 10:00:00)\""
            << "Possibly the port is allocated by another server. Please select another port from Options.";
        // With no lines to search, the same general text about the port stands in.
        QTest::newRow("no log kept")
            << "" << "Possibly the port is allocated by another server. Please select another port from Options.";
    }
    // Follows the reason label through its whole life: empty while the server is simply stopped,
    // filled by a restart that fails, kept by a refresh, emptied by a stop. The user count is zero
    // so that neither the restart nor the stop waits for a question.
    void aStoppedServerSaysWhyFromTheLog() {
        QFETCH(QString, lines);
        QFETCH(QString, reason);
        replies["FTP_SERVER_ACTIVE"] = {{"result", "false"}};
        replies["GET_FTP_USER_COUNT"] = {{"userCount", "0"}};
        replies["GET_FTP_STATUS"] = {{"serverRunning", "false"}};
        replies["GET_FTP_LOG_TEXT"] = {{"lastReadTime", "5"}, {"logLines", lines}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        main->ActivatePage(3);
        ftp->ActivateTab(0, true);
        // Not meant to run (stopped when the session began): no reason.
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Stopped"));
        // The status reply says "not running" both here and at the later refresh. What differs is
        // the restart in between, so the label depends on what the user asked for and not on the
        // engine's state alone.
        QCOMPARE(ftp->StatusTab()->StatusReasonLabel->text(), QString());
        ftp->StatusTab()->RestartBitBtnClick();
        QCOMPARE(ftp->StatusTab()->StatusReasonLabel->text(), reason);
        QVERIFY(Shown(ftp->StatusTab()->StatusReasonLabel));
        // The next refresh keeps saying it; a stop clears it.
        ftp->RefreshStatusBitBtnClick();
        // The refresh reads the same stopped status again and must not wipe the reason found by
        // the restart.
        QCOMPARE(ftp->StatusTab()->StatusReasonLabel->text(), reason);
        ftp->StatusTab()->StopBitBtnClick();
        QCOMPARE(ftp->StatusTab()->StatusReasonLabel->text(), QString());
    }

    // File -> New FTP Server: a page only after "true", a refusal shown with
    // its text, and the new server's options first.
    void aNewServerGetsAPageOnlyWhenTheEngineMadeIt() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        const int pages = main->PageControlServer->count();
        // The script steps in for the one word and returns nullopt for others, which leaves those
        // to the normal replies. It has to be reset below before the scripted "false" can take
        // effect for this word.
        script = [](const QString& word, const QByteArray&) -> std::optional<FakeAnswer> {
            if (word != "ADD_NEW_FTP_SERVER") return std::nullopt;
            return FakeAnswer{200, FakeEngine::Reply("WARNING_TYPE", {{"warningMessage", "Access denied"}})};
        };
        {
            // The helper holds the name for one dialog, and the braces end its life after the
            // click, so each attempt sets up its own answer.
            NameDialogAnswers answers({QString("AliceFTP")});
            main->ButtonAddFTPServerClick();
        }
        QCOMPARE(main->PageControlServer->count(), pages);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Access denied"));
        replies["ADD_NEW_FTP_SERVER"] = {{"result", "false"}};
        script = nullptr;
        {
            NameDialogAnswers answers({QString("AliceFTP")});
            main->ButtonAddFTPServerClick();
        }
        QCOMPARE(main->PageControlServer->count(), pages);
        QCOMPARE(boxes->boxes.size(), 2);
        // A plain "false" brings no text of its own, so the window words the message itself and
        // names the server. The warning before it was shown exactly as the engine sent it.
        QCOMPARE(boxes->boxes[1].text, QString("The engine did not add the server \"AliceFTP\"."));
        replies["ADD_NEW_FTP_SERVER"] = {{"result", "true"}};
        {
            NameDialogAnswers answers({QString("AliceFTP")});
            main->ButtonAddFTPServerClick();
        }
        // The new page is appended, so its index equals the old page count: with 5 pages before,
        // it is page 5. It must be the current page and show its options first.
        QCOMPARE(main->PageControlServer->count(), pages + 1);
        auto* added = qobject_cast<TFtpServerFrame*>(main->PageFrame(pages));
        QVERIFY(added);
        QCOMPARE(added->serverName, QString("AliceFTP"));
        QCOMPARE(main->PageControlServer->currentIndex(), pages);
        QCOMPARE(added->ShownSheet(), added->Sheet("TabSheetOptionsFTP"));
    }

    // "Save && Restart" and "Apply Certificate" say in the status bar what
    // the engine answered.
    void applyButtonsSayTheEnginesAnswer() {
        replies["GET_FTP_USER_COUNT"] = {{"userCount", "0"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        main->ActivatePage(3);
        ftp->OptionsTab()->IPEdit->setText("127.0.0.1");
        ftp->OptionsTab()->ListeningPortMaskEdit->setText("2121");
        ftp->OptionsTab()->ApplyAndSaveFTPOptionsBitBtnClick();
        // Compares the end of the text only, so whatever the status bar puts in front of the
        // message does not matter.
        QVERIFY2(main->StatusPanelText->text().endsWith("Save & Restart: accepted by the engine"),
                 qPrintable(main->StatusPanelText->text()));
        script = [](const QString& word, const QByteArray&) -> std::optional<FakeAnswer> {
            if (word != "SET_FTP_OPTIONS") return std::nullopt;
            return FakeAnswer{200, FakeEngine::Reply("WARNING_TYPE", {{"warningMessage", "Access denied"}})};
        };
        ftp->OptionsTab()->ApplyAndSaveFTPOptionsBitBtnClick();
        QVERIFY2(main->StatusPanelText->text().endsWith("Save & Restart: refused: Access denied"),
                 qPrintable(main->StatusPanelText->text()));
        script = nullptr;
        // The third outcome is checked on the certificate button of the administrator's page, so
        // page 0 is brought up first. The script is already off; otherwise this reply would share
        // its word filter.
        replies["SET_ADMIN_ENCRYPTION_SETTINGS"] = {{"result", "false"}};
        main->ActivatePage(0);
        main->superAdminPage->ApplyAndSaveEncryptionBitBtnClick();
        QVERIFY2(main->StatusPanelText->text().endsWith("Apply Certificate: not accepted by the engine"),
                 qPrintable(main->StatusPanelText->text()));
    }

    // The role must be set before the login, since the window takes it over while logging in. Both
    // menu actions have to be disabled.
    void aDelegatedAdministratorAddsNoServer() {
        super = false;
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        QVERIFY(!main->NewFtpServerAction->isEnabled());
        QVERIFY(!main->NewWebServerAction->isEnabled());
        const int pages = main->PageControlServer->count();
        Record();
        // Calls the handlers directly, past the disabled actions. They must refuse on their own,
        // without a new page and without a request to the engine.
        main->ButtonAddFTPServerClick();
        main->ButtonAddNewHTTPServerClick();
        QCOMPARE(main->PageControlServer->count(), pages);
        QVERIFY(!words.contains("ADD_NEW_FTP_SERVER"));
        QVERIFY(!words.contains("ADD_NEW_HTTP_SERVER"));
    }

    // Presses Stop twice on a running server with two users, first declining and then accepting.
    // The user count is fetched again on each press, so the question names the present number and
    // not the one last displayed.
    void ftpStop() {
        replies["GET_FTP_STATUS"] = {{"serverRunning", "true"}};
        replies["GET_FTP_USER_COUNT"] = {{"userCount", "2"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->RefreshStatusBitBtnClick();
        words.clear();
        // Declined: nothing more is sent and the display stays running.
        boxes->answers = {false};
        // After a no, the count request is the only one sent. Stop stays enabled, which the second
        // half needs in order to press it again.
        QTest::mouseClick(ftp->StatusTab()->listener.stopButton, Qt::LeftButton);
        QCOMPARE(words, QStringList({"GET_FTP_USER_COUNT"}));
        QCOMPARE(boxes->boxes.last().caption, QString("Server stopping confirmation"));
        QCOMPARE(boxes->boxes.last().text,
                 QString("Do you really want to stop the server, killing the 2 connected users?"));
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Running"));
        QVERIFY(ftp->StatusTab()->listener.stopButton->isEnabled());
        // Accepted: stopped.
        words.clear();
        boxes->answers = {true};
        QTest::mouseClick(ftp->StatusTab()->listener.stopButton, Qt::LeftButton);
        // No status request follows the stop. The display turns to Stopped on the accepted stop
        // alone, although the scripted status would still say "true".
        QCOMPARE(words, QStringList({"GET_FTP_USER_COUNT", "STOP_FTP_SERVER"}));
        QCOMPARE(ftp->StatusTab()->StatusLabel->text(), QString("Stopped"));
        QVERIFY(!ftp->StatusTab()->listener.stopButton->isEnabled());
        QVERIFY(ftp->StatusTab()->listener.startButton->isEnabled());
        QVERIFY(Shown(ftp->StatusTab()->listener.redImage));
    }

    // Checks the question, the request and the page of a removed server. The name contains quotes
    // to show that it is decoded from the list once and then put into the question as it is.
    void removingAServerAsksWithItsNameAndRemovesItsPage() {
        ftpNames = "\"my \"\"ftp\"\"\"";  // comma text of the one name my "ftp"
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        boxes->answers = {false};
        ftp->StatusTab()->DeleteServerButtonClick();
        QCOMPARE(boxes->boxes.last().text, QString("Do you really want to remove the FTP server \"my \"ftp\"\" ?"));
        QCOMPARE(boxes->boxes.last().caption, QString("Really remove the FTP server?"));
        // The question comes before any request, so a no leaves the engine untouched.
        QVERIFY(words.isEmpty());
        boxes->answers = {true};
        ftp->StatusTab()->DeleteServerButtonClick();
        QCOMPARE(words, QStringList({"DELETE_FTP_SERVER"}));
        // Waits with QTRY because the page may go only once the event loop runs again after the
        // handler. Of five pages four remain, and the web server moves up from index 4 to index 3.
        QTRY_COMPARE(main->PageControlServer->count(), 4);
        QCOMPARE(main->PageControlServer->tabText(3), QString("HTTP - web"));
    }

    // One status reply carries the state of both listeners. They are given opposite states, so a
    // value applied to the wrong listener shows up at once.
    void webStatusShowsBothListeners() {
        replies["GET_HTTP_STATUS"] = {{"serverRunning", "true"}, {"secureServerRunning", "false"},
                                      {"clientCount", "5"}, {"downloadBytes", "0"}, {"uploadBytes", "0"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        web->RefreshStatusBitBtnClick();
        QVERIFY(Shown(web->StatusTab()->plainListener.greenImage));
        QVERIFY(!Shown(web->StatusTab()->plainListener.redImage));
        QVERIFY(!web->StatusTab()->plainListener.startButton->isEnabled());
        QVERIFY(Shown(web->StatusTab()->secureListener.redImage));
        QVERIFY(web->StatusTab()->secureListener.startButton->isEnabled());
        QVERIFY(!web->StatusTab()->secureListener.stopButton->isEnabled());
        QCOMPARE(web->StatusTab()->ClientCountLabel->text(), QString("5 users"));
        // Zero is a valid count and goes through the formatter like any other number, unlike a
        // count that is absent.
        QCOMPARE(web->StatusTab()->TransferredHTTPKBDisplayLabel->text(),
                 QString::fromStdString(FormatByteSize(false, 0)) + " UL, " +
                     QString::fromStdString(FormatByteSize(false, 0)) + " DL");
    }

    // Seven users are connected, yet no question may appear: this is where the web server differs
    // from the FTP server. Each restart first asks what is active, then restarts one listener,
    // then asks again. The plain listener comes up and the secure one does not, so only the second
    // attempt raises a box.
    void webRestartsAskNothingAndSayWhyTheyFailed() {
        replies["HTTP_SERVER_ACTIVE"] = {{"serverRunning", "true"}, {"secureServerRunning", "false"}};
        replies["GET_HTTP_ENCRYPTION_SETTINGS"] = {{"certFile", "/etc/tellar/web.crt"}};
        replies["GET_HTTP_STATUS"] = {{"clientCount", "7"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        QTest::mouseClick(web->StatusTab()->plainListener.restartButton, Qt::LeftButton);
        QCOMPARE(words, QStringList({"HTTP_SERVER_ACTIVE", "RESTART_HTTP_SERVER", "HTTP_SERVER_ACTIVE"}));
        // Index 1 is the restart request, between the two questions about activity. The type in
        // its body is what separates the plain from the secure restart, as both use the same word.
        QCOMPARE(Field(requestBodies[1], "serverType"), QString("unsecure"));
        QVERIFY(boxes->boxes.isEmpty());
        QVERIFY(Shown(web->StatusTab()->plainListener.greenImage));
        // Both lists are cleared together, so that index 1 is again the body of the restart below.
        words.clear();
        requestBodies.clear();
        web->StatusTab()->StartSecureWebServerBitBtnClick();
        // A failed secure start looks whether a certificate file is set.
        QCOMPARE(words, QStringList({"HTTP_SERVER_ACTIVE", "RESTART_HTTP_SERVER", "HTTP_SERVER_ACTIVE",
                                     "GET_HTTP_ENCRYPTION_SETTINGS"}));
        QCOMPARE(Field(requestBodies[1], "serverType"), QString("secure"));
        // A certificate file is set in the script, which rules that cause out, so the box blames
        // the port.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.startsWith("Possibly the secure listening port is allocated"));
        QVERIFY(Shown(web->StatusTab()->secureListener.redImage));
        // The options page's restart leaves a listener alone that is not running.
        words.clear();
        // With false, a listener that is down stays down: the first activity answer says "false"
        // for the secure listener, and the sequence ends after one request. The plain listener is
        // reported as running, so the same argument lets all three requests through.
        web->StatusTab()->RestartSecureWebServer(false);
        QCOMPARE(words, QStringList({"HTTP_SERVER_ACTIVE"}));
        words.clear();
        web->StatusTab()->RestartWebServer(false);
        QCOMPARE(words.size(), 3);
    }

    // The same failed start as in the test above, with nothing but the certificate fields emptied.
    // It shows that the text of the box is chosen from the encryption settings and not from the
    // failure itself.
    void aSecureStartWithoutCertificateSaysSo() {
        replies["HTTP_SERVER_ACTIVE"] = {{"serverRunning", "true"}, {"secureServerRunning", "false"}};
        replies["GET_HTTP_ENCRYPTION_SETTINGS"] = {{"certFile", ""}, {"privateKey", ""}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        web->StatusTab()->StartSecureWebServerBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.contains("no certificate file set"), qPrintable(boxes->boxes[0].text));
        QVERIFY(Shown(web->StatusTab()->secureListener.redImage));
    }

    // Stops the secure listener, then the plain one twice, with the first plain request failing.
    // The refresh at the start shows both as running, so the changes below can be put down to the
    // stops.
    void webStops() {
        replies["GET_HTTP_STATUS"] = {{"serverRunning", "true"}, {"secureServerRunning", "true"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        web->RefreshStatusBitBtnClick();
        // The secure stop leaves its three buttons to the next refresh.
        web->StatusTab()->StopSecureWebServerBitBtnClick();
        QCOMPARE(Field(requestBodies.last(), "serverType"), QString("secure"));
        QVERIFY(!web->StatusTab()->secureListener.restartButton->isEnabled());
        QVERIFY(!web->StatusTab()->secureListener.startButton->isEnabled());
        QVERIFY(!web->StatusTab()->secureListener.stopButton->isEnabled());
        // A plain stop whose request fails keeps the window and the display.
        dropped << "STOP_HTTP_SERVER";
        web->StatusTab()->StopWebServerBitBtnClick();
        // A failed stop must leave the global window pointer and the window as they are, and must
        // not pretend that the listener stopped. A failed status refresh, by contrast, closes the
        // window.
        QVERIFY(PLGUIMainForm == main);
        QVERIFY(!main->IsClosed());
        QVERIFY(web->StatusTab()->plainListener.stopButton->isEnabled());
        QVERIFY(web->StatusTab()->plainListener.restartButton->isEnabled());
        QVERIFY(Shown(web->StatusTab()->plainListener.greenImage));
        // With the word answered again, the same handler now turns the lamp red and enables Start,
        // so the failure before left nothing behind that blocks a retry.
        dropped.clear();
        web->StatusTab()->StopWebServerBitBtnClick();
        QCOMPARE(Field(requestBodies.last(), "serverType"), QString("unsecure"));
        QVERIFY(Shown(web->StatusTab()->plainListener.redImage));
        QVERIFY(web->StatusTab()->plainListener.startButton->isEnabled());
    }

    // Walks one Log tab through its first load, polling, clearing, two useless answers and a
    // change of format. The steps build on each other: the stamp and the text left by one are the
    // starting point of the next, so their order matters.
    void showingTheLogTabLoadsSettingsFileAndLiveLines() {
        replies["GET_FTP_LOG_SETTINGS"] = {{"logRotationHour", "4"}, {"logRotationDay", "3"}, {"logFormat", "2"},
                                           {"logFile", "old.log"}, {"fileLogsEnabled", "TRUE"},
                                           {"screenLogsEnabled", "true"}};
        // Differs from the "old.log" in the settings reply on purpose. The edit must end up with
        // this path, which was asked for separately for the chosen format.
        replies["GET_FTP_LOG_FILE_LOC"] = {{"logFile", "/var/log/tellar/w3c.log"}};
        replies["GET_FTP_LOG_TEXT"] = {{"lastReadTime", "42"}, {"logLines", "\"> USER ann\",\"! refused\",ok"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetLogFTP"));
        QCOMPARE(words, QStringList({"GET_FTP_LOG_SETTINGS", "GET_FTP_LOG_FILE_LOC", "GET_FTP_LOG_TEXT"}));
        // The location request carries a yes or no and not the index of the format: index 2 goes
        // out as "false", and index 1 further down as "true".
        QCOMPARE(Field(requestBodies[1], "logFormat"), QString("false"));
        // A first load asks from stamp 0, that is, for everything the engine has kept. The reply's
        // stamp 42 becomes the start of the next request.
        QCOMPARE(Field(requestBodies[2], "lastReadTime"), QString("0"));
        QCOMPARE(ftp->LogTab()->logFormat->currentIndex(), 2);
        QCOMPARE(ftp->LogTab()->LogFileEdit->text(), QString("/var/log/tellar/w3c.log"));
        QCOMPARE(ftp->LogTab()->logFileRotationDateDay->text(), QString("3"));
        QCOMPARE(ftp->LogTab()->logFileRotationDateHour->text(), QString("4"));
        QVERIFY(ftp->LogTab()->EnableFileLogs->isChecked() && ftp->LogTab()->EnableFileLogs->isEnabled());
        QVERIFY(ftp->LogTab()->EnableScreenLogs->isChecked() && ftp->LogTab()->EnableScreenLogs->isEnabled());
        QVERIFY(ftp->LogTab()->LogFieldsBitButton->isEnabled());
        QVERIFY(ftp->LogTab()->LogFileEdit->isEnabled() && ftp->LogTab()->logFileRotationDateDay->isEnabled());
        // The three comma text entries become three lines, each closed by a line break. The quotes
        // belong to the encoding and do not appear.
        QCOMPARE(ftp->LogTab()->LogView->toPlainText(), QString("> USER ann\n! refused\nok\n"));
        QCOMPARE(ftp->LogTab()->lastLogStamp, qint64(42));

        // The poll fetches from the stamp on; Clear Screen keeps it.
        words.clear();
        requestBodies.clear();
        replies["GET_FTP_LOG_TEXT"] = {{"lastReadTime", "50"}, {"logLines", "next"}};
        // With the Log tab in front the poll sends one request, from 42 on, and appends its lines
        // to those already shown instead of replacing them.
        ftp->AutoRefresh();
        QCOMPARE(words, QStringList({"GET_FTP_LOG_TEXT"}));
        QCOMPARE(Field(requestBodies[0], "lastReadTime"), QString("42"));
        QVERIFY(ftp->LogTab()->LogView->toPlainText().endsWith("ok\nnext\n"));
        ftp->LogTab()->ClearRawLogsBitBtnClick();
        QCOMPARE(words.last(), QString("CLEAR_FTP_SCREEN_LOGS"));
        QVERIFY(ftp->LogTab()->LogView->toPlainText().isEmpty());
        // Clearing empties the view but leaves the stamp at 50. Falling back to 0 would ask for
        // the old lines again and fill the cleared screen with them.
        QCOMPARE(ftp->LogTab()->lastLogStamp, qint64(50));

        // A failed fetch, or a stamp that is no number, changes nothing.
        dropped << "GET_FTP_LOG_TEXT";
        ftp->LogTab()->FetchLiveLog();
        QVERIFY(!main->IsClosed());
        dropped.clear();
        // The stamp "soon" cannot be read as a number, so the whole reply is passed over: the
        // stamp stays at 50 and the line "lost" is not shown. Taking the lines without a new stamp
        // would show them again at the next fetch.
        replies["GET_FTP_LOG_TEXT"] = {{"lastReadTime", "soon"}, {"logLines", "lost"}};
        ftp->LogTab()->FetchLiveLog();
        QCOMPARE(ftp->LogTab()->lastLogStamp, qint64(50));
        QVERIFY(ftp->LogTab()->LogView->toPlainText().isEmpty());

        // Switching formats fetches that format's file; No Logging sends nothing.
        replies["GET_FTP_LOG_FILE_LOC"] = {{"logFile", "/var/log/tellar/own.log"}};
        requestBodies.clear();
        // Index 1 has no choice of fields, so the fields button must go off, while the file path
        // is fetched anew for this format.
        ftp->LogTab()->logFormat->setCurrentIndex(1);
        ftp->LogTab()->logFormatChange();
        QCOMPARE(Field(requestBodies.last(), "logFormat"), QString("true"));
        QCOMPARE(ftp->LogTab()->LogFileEdit->text(), QString("/var/log/tellar/own.log"));
        QVERIFY(!ftp->LogTab()->LogFieldsBitButton->isEnabled());
        words.clear();
        // Index 0 is the format without logging. Nothing is asked of the engine, and path, check
        // marks and the controls that need a format are cleared and disabled.
        ftp->LogTab()->logFormat->setCurrentIndex(0);
        ftp->LogTab()->logFormatChange();
        QVERIFY(words.isEmpty());
        QVERIFY(ftp->LogTab()->LogFileEdit->text().isEmpty());
        QVERIFY(!ftp->LogTab()->EnableFileLogs->isChecked() && !ftp->LogTab()->EnableFileLogs->isEnabled());
        QVERIFY(!ftp->LogTab()->EnableScreenLogs->isChecked() && !ftp->LogTab()->EnableScreenLogs->isEnabled());
        QVERIFY(!ftp->LogTab()->LogFileEdit->isEnabled() && !ftp->LogTab()->BrowseLogFileBitBtn->isEnabled());
    }

    // A bad file name must be caught in the window: the first save raises a box and sends nothing.
    // The second, with a good name, sends all settings in one request.
    void savingTheLogSettingsChecksTheFileName() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->LogTab()->logFormat->setCurrentIndex(1);
        ftp->LogTab()->EnableFileLogs->setEnabled(true);
        ftp->LogTab()->EnableFileLogs->setChecked(true);
        ftp->LogTab()->EnableScreenLogs->setChecked(false);
        ftp->LogTab()->logFileRotationDateDay->setText("7");
        ftp->LogTab()->logFileRotationDateHour->setText("12");
        // The question mark is what makes this name unfit. The colon after the drive letter is in
        // the message's list as well, yet the good name below has one too and is accepted.
        ftp->LogTab()->LogFileEdit->setText("C:\\logs\\what?.log");
        ftp->LogTab()->RawLogsApplySaveBitBtnClick();
        QVERIFY(words.isEmpty());
        QCOMPARE(boxes->boxes.last().text,
                 QString("Log file name cannot contain any of the following characters: /  : * < > | ?"));
        ftp->LogTab()->LogFileEdit->setText("C:\\logs\\ftp.log");
        ftp->LogTab()->RawLogsApplySaveBitBtnClick();
        QCOMPARE(words, QStringList({"SET_FTP_LOG_SETTINGS"}));
        // The refused save sent nothing, so the first body belongs to the accepted one. Check
        // marks travel as "true" and "false", the format as its index in the list.
        const QByteArray& body = requestBodies[0];
        QCOMPARE(Field(body, "fileLogsEnabled"), QString("true"));
        QCOMPARE(Field(body, "screenLogsEnabled"), QString("false"));
        QCOMPARE(Field(body, "logFormat"), QString("1"));
        QCOMPARE(Field(body, "logRotationDay"), QString("7"));
        QCOMPARE(Field(body, "logRotationHour"), QString("12"));
        QCOMPARE(Field(body, "logFile"), QString("C:\\logs\\ftp.log"));
    }

    // The web log belongs to a domain and not to the server as a whole. Without a domain there is
    // nothing to ask for, and a change of domain must start the log afresh.
    void theWebLogFollowsTheSelectedDomain() {
        replies["GET_HTTP_LOG_TEXT"] = {{"lastReadTime", "9"}, {"logLines", "GET /"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        // Without a domain the tab loads nothing.
        web->selectedDomain.clear();
        web->LogTab()->TabSheetLogShow();
        web->AutoRefresh();
        QVERIFY(words.isEmpty());
        web->selectedDomain = "Default";
        web->LogTab()->TabSheetLogShow();
        QVERIFY(words.contains("GET_HTTP_LOG_TEXT"));
        QCOMPARE(Field(requestBodies.last(), "domainName"), QString("Default"));
        QCOMPARE(web->LogTab()->lastLogStamp, qint64(9));
        // Makes sure that there is text to lose; otherwise the check for an empty view at the end
        // would prove nothing.
        QVERIFY(!web->LogTab()->LogView->toPlainText().isEmpty());
        web->DomainBar()->DomainsListView->addItem("other");
        web->DomainBar()->DomainsListView->item(web->DomainBar()->DomainsListView->count() - 1)->setSelected(true);
        web->DomainBar()->DomainsListView->setCurrentRow(web->DomainBar()->DomainsListView->count() - 1);
        // Waits for the selection to take effect, which may happen only after the event loop has
        // run. The stamp must then be back at 0: keeping 9 from "Default" would skip the early
        // lines of "other".
        QTRY_COMPARE(web->selectedDomain, QString("other"));
        QCOMPARE(web->LogTab()->lastLogStamp, qint64(0));
        QVERIFY(web->LogTab()->LogView->toPlainText().isEmpty());
    }

    // Follows the connections list from the engine's rows through sorting and icons to
    // disconnecting, refused replies and automatic refresh. The row count is carried along: 3
    // after loading, 2 and then 1 after the disconnects, 3 again after the poll, and 0 at the end.
    void theActionsListShowsTheEnginesRows() {
        // The data is comma text inside comma text: each connection is encoded as a list, and the
        // lists are encoded once more as entries of the whole. The values come as address, port,
        // user, group, country, path, command, activity and progress. The columns have another
        // order, and the activity appears as an icon instead of a column.
        const std::string rows = ToCommaText({ToCommaText({"10.0.0.2", "5001", "bob", "0", "DE", "/pub", "RETR a", "1", "10%"}),
                                              ToCommaText({"10.0.0.1", "5000", "ann", "staff", "FR", "/", "LIST", "9", "done"}),
                                              ToCommaText({"10.0.0.3", "5002"})});
        replies["GET_FTP_ACTIONS"] = {{"result", "true"}, {"actionData", QString::fromStdString(rows)}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetUserActionsFTP"));
        QTreeWidget* list = ftp->ActionsTab()->ListViewReports;
        QCOMPARE(list->topLevelItemCount(), 3);
        QStringList header;
        for (int c = 0; c < list->columnCount(); ++c) header << list->headerItem()->text(c);
        QCOMPARE(header, QStringList({"Username", "Group", "IP", "Port", "Country", "Current Path", "Last Command",
                                      "Completed"}));
        // Sorted by user name; the short row leaves its cells empty.
        QCOMPARE(list->topLevelItem(0)->text(0), QString(""));
        // The engine sent bob, ann and the short row. Sorted by user name, the empty name comes
        // first, then ann, then bob.
        QTreeWidgetItem* ann = list->topLevelItem(1);
        QTreeWidgetItem* bob = list->topLevelItem(2);
        QCOMPARE(ann->text(0), QString("ann"));
        // Bob's group was sent as "0", which is shown as "<Unknown>"; ann's "staff" is an ordinary
        // name.
        QCOMPARE(bob->text(1), QString("<Unknown>"));
        QCOMPARE(bob->text(2), QString("10.0.0.2"));
        QCOMPARE(bob->text(3), QString("5001"));
        QCOMPARE(bob->text(5), QString("/pub"));
        QCOMPARE(bob->text(7), QString("10%"));
        // The item keeps its icon's index in this data role. Bob's activity "1" gives 5 and ann's
        // "9" gives 0; the short row has no activity and gets 3, the same as "0".
        QCOMPARE(bob->data(0, Qt::UserRole + 1).toInt(), 5);
        QCOMPARE(ann->data(0, Qt::UserRole + 1).toInt(), 0);
        QCOMPARE(list->topLevelItem(0)->data(0, Qt::UserRole + 1).toInt(), 3);
        // Pins the whole mapping. "10" shares image 5 with "1", "6" and "7" share 4, and "x",
        // which is no number, falls to 3 like "0".
        for (auto [activity, image] : std::initializer_list<std::pair<const char*, int>>{
                 {"0", 3}, {"2", 2}, {"3", 1}, {"4", 6}, {"5", 8}, {"6", 4}, {"7", 4}, {"8", 7}, {"9", 0},
                 {"1", 5}, {"10", 5}, {"x", 3}})
            QCOMPARE(ServerActionsTab::ActionImageIndex(activity), image);

        // Nothing selected: the buttons are off and send nothing.
        QVERIFY(!ftp->ActionsTab()->DisconnectSelectedBitBtn->isEnabled());
        words.clear();
        // The handler is called past its disabled button and must see for itself that no row is
        // selected.
        ftp->ActionsTab()->DisconnectSelectedBitBtnClick();
        QVERIFY(words.isEmpty());
        bob->setSelected(true);
        QVERIFY(ftp->ActionsTab()->DisconnectSelectedBitBtn->isEnabled());
        QVERIFY(ftp->ActionsTab()->DisconnectAndFilterBitBtn->isEnabled());
        // One request does both jobs, the address filter and the disconnect. The row then leaves
        // the list without a new fetch, as the single word shows.
        QTest::mouseClick(ftp->ActionsTab()->DisconnectAndFilterBitBtn, Qt::LeftButton);
        QCOMPARE(words, QStringList({"ADD_IP_AND_DISCONNECT_FTP"}));
        QCOMPARE(Field(requestBodies.last(), "ip"), QString("10.0.0.2"));
        QCOMPARE(Field(requestBodies.last(), "clientPort"), QString("5001"));
        QCOMPARE(list->topLevelItemCount(), 2);
        list->topLevelItem(1)->setSelected(true);
        ftp->ActionsTab()->DisconnectSelectedBitBtnClick();
        QCOMPARE(words.last(), QString("DISCONNECT_FTP_USER"));
        QCOMPARE(Field(requestBodies.last(), "ip"), QString("10.0.0.1"));
        QCOMPARE(list->topLevelItemCount(), 1);

        // A refused reply keeps the rows; the poll refills only with Auto refresh.
        replies["GET_FTP_ACTIONS"] = {{"result", "false"}, {"actionData", ""}};
        // The reply has the result "false" along with empty data. The result must be looked at
        // first, or the refusal would empty the list.
        ftp->ActionsTab()->RefillActions();
        QCOMPARE(list->topLevelItemCount(), 1);
        replies["GET_FTP_ACTIONS"] = {{"result", "true"}, {"actionData", QString::fromStdString(rows)}};
        ftp->ActionsTab()->ActionsAutoRefreshCheckBox->setChecked(false);
        // The engine now offers three rows, but with the check box off the poll leaves the one row
        // in place. Checked again, the same poll brings the list to three.
        ftp->AutoRefresh();
        QCOMPARE(list->topLevelItemCount(), 1);
        ftp->ActionsTab()->ActionsAutoRefreshCheckBox->setChecked(true);
        ftp->AutoRefresh();
        QCOMPARE(list->topLevelItemCount(), 3);
        // Empty data with the result "true" is a real answer, no connections, and does empty the
        // list.
        replies["GET_FTP_ACTIONS"] = {{"result", "true"}, {"actionData", ""}};
        QTest::mouseClick(ftp->ActionsTab()->RefreshActionsBitBtn, Qt::LeftButton);
        QCOMPARE(list->topLevelItemCount(), 0);
    }

    // Also shows the web server's form of the list: 7 columns, with no path column and no activity
    // value, so the row has no icon. The last value, "5 KB", lands in the last column.
    void disconnectAllAsksFirst() {
        const std::string rows = ToCommaText({ToCommaText({"10.0.0.2", "5001", "bob", "web", "DE", "GET /", "5 KB"})});
        replies["GET_HTTP_ACTIONS"] = {{"result", "true"}, {"actionData", QString::fromStdString(rows)}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        web->ActionsTab()->RefillActions();
        QTreeWidget* list = web->ActionsTab()->ListViewReports;
        QCOMPARE(list->columnCount(), 7);
        QCOMPARE(list->headerItem()->text(5), QString("Last Command"));
        QCOMPARE(list->topLevelItem(0)->text(6), QString("5 KB"));
        QVERIFY(list->topLevelItem(0)->icon(0).isNull());
        words.clear();
        boxes->answers = {false};
        web->ActionsTab()->DisconnectAllUsersBitBtnClick();
        QCOMPARE(boxes->boxes.last().text, QString("Do you really want to disconnect all the user(s)?"));
        QCOMPARE(boxes->boxes.last().caption, QString("Really disconnect all?"));
        // The question comes first; a no sends nothing to the engine.
        QVERIFY(words.isEmpty());
        boxes->answers = {true};
        web->ActionsTab()->DisconnectAllUsersBitBtnClick();
        QCOMPARE(words, QStringList({"DISCONNECT_ALL_HTTP"}));
        // The rows go at once with the accepted request. The word list shows that the list was not
        // fetched again, and the scripted reply would still have returned bob.
        QCOMPARE(list->topLevelItemCount(), 0);
    }

    // A stopped server has no connections, so the Status tab's stop must also empty the list on
    // the Actions tab, which otherwise would show bob until the next load. The user count of zero
    // keeps the stop from asking.
    void stoppingTheFtpServerEmptiesItsConnections() {
        const std::string rows = ToCommaText({ToCommaText({"10.0.0.2", "5001", "bob"})});
        replies["GET_FTP_ACTIONS"] = {{"result", "true"}, {"actionData", QString::fromStdString(rows)}};
        replies["GET_FTP_USER_COUNT"] = {{"userCount", "0"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ftp->ActionsTab()->RefillActions();
        QCOMPARE(ftp->ActionsTab()->ListViewReports->topLevelItemCount(), 1);
        ftp->StatusTab()->StopBitBtnClick();
        QCOMPARE(ftp->ActionsTab()->ListViewReports->topLevelItemCount(), 0);
    }

    // A status request that gets no answer is taken as a lost engine and closes the window. The
    // window object must still exist afterwards, as its closed flag is read from it.
    void aFailedStatusRequestClosesTheWindowQuietly() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        dropped << "GET_FTP_STATUS";
        // Boxes raised before the request are left out, so that the loop looks at those caused by
        // the failure alone.
        const int shownBefore = boxes->boxes.size();
        Ftp(main)->RefreshStatusBitBtnClick();
        QVERIFY(main->IsClosed());
        // Only the client's own transport box, never the handler's message.
        for (int i = shownBefore; i < boxes->boxes.size(); ++i)
            QVERIFY(!boxes->boxes[i].text.contains("failed to connect to engine service"));
    }
};

// Generates the main function, which creates the application object and runs the private slots as
// tests. The moc output is included after it because the class with Q_OBJECT is defined in a
// source file and not in a header; without it the class would have no meta-object code to link.
QTEST_MAIN(PagesTest)
#include "test_gui_pages.moc"
