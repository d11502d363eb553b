// The login window, the main window and the poll against a scripted endpoint
// on loopback, offscreen.
#include <QSplitter>
#include <QStatusBar>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "GuiTestSupport.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// Logs in to a scripted engine and checks what the login window, the main window and the poll do
// with its answers. A test shapes those answers before the login, through the server names, the
// replies or the kind of administrator, and some wrap the engine's handler later to count, delay
// or drop a request. The poll is driven by hand: a test sets the seconds counter and calls the
// timer's slot, so no real time has to pass. Results are read from the tree, the tabs, the
// recorded boxes and the saved ini text. Engine and session are set up anew for each test.
QStringList TopNodes(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(0);
    return texts;
}

QStringList Children(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
    return texts;
}

// Hidden tabs still count and keep their index, so a position in this list can differ from the
// tab's index in the control.
QStringList VisibleTabs(QTabWidget* tabs) {
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i)) texts << tabs->tabText(i);
    return texts;
}

}  // namespace

// QObject has to stay the first base for moc. Engine, login form, boxes, keyring, home folder and
// the values that shape the replies come from ScriptedEngineFixture; this class adds the answers
// to the status words.
class WindowsTest : public QObject, ScriptedEngineFixture {
    Q_OBJECT
private:
    // Client count by server name; a server without an entry is reported with "0".
    QMap<QString, QString> clientCounts;
    // The servers in the order in which their status was asked, FTP and web alike. Tests clear it
    // right before a tick to see that tick alone.
    QStringList statusAsked;

    // The status words answer running, with the server's client count.
    std::optional<FakeAnswer> Status(const QString& word, const QByteArray& body) {
        // Answers the two status words and declines the others with nullopt, so the login and the
        // domain lists are still served from the fixture's own replies.
        if (word != "GET_FTP_STATUS" && word != "GET_HTTP_STATUS") return std::nullopt;
        const QString server = Field(body, "serverName");
        statusAsked << server;
        return FakeAnswer{200, FakeEngine::Reply(word, {{"serverRunning", "true"},
                                                        {"clientCount", clientCounts.value(server, "0")}})};
    }

    // Logs in through the login window as an administrator would.
    TPLGUIMainForm* LogIn(const QString& password) {
        // The form stays in a member because it has to outlive the main window, which reports its
        // end through the form's finished signal. The result is the global pointer, null when the
        // login gave no window.
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        ClickConnect(*login, engine->Port(), "Root", password);
        return PLGUIMainForm;
    }

private slots:
    void init() {
        QVERIFY(SetUpSession());
        ftpNames = "alpha,beta";
        // Out of order on purpose: the window must list the domains as Alpha, Default, zeta,
        // whatever their case. Tests rely on Alpha at 0 and zeta at 2.
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default,zeta,Alpha"}};
        script = [this](const QString& word, const QByteArray& body) { return Status(word, body); };
        clientCounts.clear();
        statusAsked.clear();
        // Static flags outlive a window, so they are set for every test. With the question
        // pending, a tick that finds no address shown may ask about it; one test depends on that.
        TPLGUIMainForm::ipQuestionPending = true;
        TPLGUIMainForm::ipRetry = false;
    }
    void cleanup() { TearDownSession(); }

    // The form is built without being shown: its constructor already fills the edits, here from
    // the presets, as there is no saved login yet.
    void loginDefaultsOnFirstStart() {
        TLoginForm form(TheAdminClient());
        QCOMPARE(form.IPLabeledEdit->text(), QString("localhost"));
        QCOMPARE(form.PortLabeledEdit->text(), QString("30000"));
        QCOMPARE(form.SecurePortLabeledEdit->text(), QString("30001"));
        QCOMPARE(form.UsernameLabeledEdit->text(), QString("Root"));
        QCOMPARE(form.PasswordLabeledEdit->text(), QString());
        QVERIFY(!form.RememberPasswordCheckBox->isChecked());
        QVERIFY(!form.SecureConnectionCheckBox->isChecked());
        QCOMPARE(form.windowTitle(), QString("Tellar Web/FTP Server GUI"));
        QVERIFY(form.RootPasswordLabel->text().contains("no password until one is set"));
    }

    // Each form lives in its own block, so the next one can know the values just from the ini file
    // and the keyring. The address, port and options go to the file, the password to the keyring.
    void loginInfoRoundTripWithoutPasswordInTheFile() {
        {
            TLoginForm form(TheAdminClient());
            form.IPLabeledEdit->setText("10.0.0.5");
            form.SecurePortLabeledEdit->setText("40001");
            form.PasswordLabeledEdit->setText("secret");
            form.RememberPasswordCheckBox->setChecked(true);
            form.SecureConnectionCheckBox->setChecked(true);
            form.SaveLoginInfo();
        }
        const QString text = home->IniText();
        QVERIFY(text.contains("[Login Info]"));
        QVERIFY(text.contains("IP=10.0.0.5"));
        QVERIFY(text.contains("Remember Password=1"));
        QVERIFY(!text.contains("secret"));
        // The name must stand at the start of a line, because the file rightly contains "Remember
        // Password=1", in which a plain search for "Password=" would also hit.
        QVERIFY(!text.contains(QRegularExpression("(^|\\n)Password=")));
        QCOMPARE(keyring->entries.size(), size_t(1));
        // Masks out the owner's read and write bits; what remains must be empty, so neither group
        // nor others may read the file.
        QCOMPARE(QFile(home->IniPath()).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                                           QFile::WriteUser),
                 QFileDevice::Permissions());
        {
            TLoginForm form(TheAdminClient());
            QCOMPARE(form.SecurePortLabeledEdit->text(), QString("40001"));
            QCOMPARE(form.PasswordLabeledEdit->text(), QString("secret"));
            QVERIFY(form.SecureConnectionCheckBox->isChecked());
            // Saving with the box cleared has to delete the stored entry too, not just stop adding
            // new ones.
            form.RememberPasswordCheckBox->setChecked(false);
            form.SaveLoginInfo();
        }
        QCOMPARE(keyring->entries.size(), size_t(0));
        TLoginForm again(TheAdminClient());
        QCOMPARE(again.PasswordLabeledEdit->text(), QString());
    }

    void withoutKeyringNothingIsRemembered() {
        // Without a keyring the password has no place to go. Saving must then drop it rather than
        // fall back to the ini file.
        keyring->available = false;
        {
            TLoginForm form(TheAdminClient());
            form.PasswordLabeledEdit->setText("secret");
            form.RememberPasswordCheckBox->setChecked(true);
            form.SaveLoginInfo();
        }
        TLoginForm again(TheAdminClient());
        QCOMPARE(again.PasswordLabeledEdit->text(), QString());
        QVERIFY(!home->IniText().contains("secret"));
    }

    void portEditKeyFilter() {
        TLoginForm form(TheAdminClient());
        form.show();
        QLineEdit* port = form.PortLabeledEdit;
        port->clear();
        port->setFocus();
        // The letter is dropped and the digits around it are kept, so "12a345" gives "12345". That
        // is five digits, the most the edit takes, and the "6" typed next has no effect.
        QTest::keyClicks(port, "12a345");
        QCOMPARE(port->text(), QString("12345"));
        QTest::keyClicks(port, "6");
        QCOMPARE(port->text(), QString("12345"));
        // Backspace has to pass the filter even when the edit is full, or a wrong port could not
        // be corrected.
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QString("1234"));
        // Typing over a selection replaces it: "1234" becomes "9", not "12349".
        port->selectAll();
        QTest::keyClicks(port, "9");
        QCOMPARE(port->text(), QString("9"));
    }

    void enterInThePasswordEditConnects() {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        login->IPLabeledEdit->setText("127.0.0.1");
        login->PortLabeledEdit->setText(QString::number(engine->Port()));
        login->PasswordLabeledEdit->setText("secret");
        QTest::keyClick(login->PasswordLabeledEdit, Qt::Key_Return);
        // The key press starts the login through the event loop, so the window is waited for
        // instead of being expected at once.
        QTRY_VERIFY(PLGUIMainForm != nullptr);
        QTRY_VERIFY(PLGUIMainForm->isVisible());
        QCOMPARE(login->PasswordLabeledEdit->text(), QString("secret"));
        PLGUIMainForm->FileCloseMenuClick();
        // Closing is finished later, from the event loop; the global pointer turns null when the
        // window is gone.
        QTRY_VERIFY(PLGUIMainForm == nullptr);
    }

    void superAdministratorSession() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QVERIFY(boxes->boxes.isEmpty());
        QVERIFY(main->isVisible());
        QVERIFY(!login->isVisible());
        // Fixes the page order that other tests count on: three pages of the program at 0 to 2,
        // then the FTP servers alpha at 3 and beta at 4, then the web server at 5.
        QCOMPARE(TopNodes(main->MainTreeView),
                 QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - alpha", "FTP - beta", "HTTP - web"}));
        QCOMPARE(Children(main->MainTreeView->topLevelItem(3)),
                 QStringList({"Status", "Paths", "Users", "Options", "Filter", "Log", "Actions", "Messages",
                              "Compression", "Encryption"}));
        QCOMPARE(Children(main->MainTreeView->topLevelItem(5)).size(), 15);
        QVERIFY(!Children(main->MainTreeView->topLevelItem(5)).contains("ISAPI Filters"));
        QCOMPARE(main->PageControlServer->count(), 6);
        QCOMPARE(main->PageControlServer->tabText(3), QString("FTP - alpha"));
        QCOMPARE(VisibleTabs(main->AdminSettingsPageControl),
                 QStringList({"Super Admin Settings", "Current Admin User Settings", "Admin Users"}));
        QCOMPARE(main->windowTitle(), ProgramTitle());
        QCOMPARE(main->AdminServerPortLabeledEdit->text(), QString("30000"));
        QCOMPARE(QString::fromStdString(client->EngineVersion()), QString("11.0"));

        // The first paint shows the last server page and loads its domains.
        QTRY_COMPARE(main->PageControlServer->currentIndex(), 5);
        auto* web = qobject_cast<THttpServerFrame*>(main->PageFrame(5));
        QVERIFY(web);
        // The domains arrive through a request that the page makes once it is shown, so the count
        // is waited for. Alpha in first place shows that the list was sorted.
        QTRY_COMPARE(web->DomainBar()->DomainsListView->count(), 3);
        QCOMPARE(web->DomainBar()->DomainsListView->item(0)->text(), QString("Alpha"));

        // A click on a tab node shows that server's tab.
        main->MainTreeView->setCurrentItem(main->MainTreeView->topLevelItem(3)->child(2));
        // Child 2 of alpha's node is "Users" after "Status" and "Paths", so both the server page
        // and its inner tab must change.
        QCOMPARE(main->PageControlServer->currentIndex(), 3);
        QCOMPARE(main->PageFrame(3)->PageControl()->currentWidget()->objectName(), QString("TabSheetUsersFTP"));

        // The close box keeps the session (no tray offscreen: it minimizes).
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        main->close();
        // Closing the window and ending the session are two things: the close box leaves the
        // window object alive, while the menu entry below ends it and lets the login form finish.
        QVERIFY(PLGUIMainForm == main);
        QVERIFY(main->isMinimized());
        main->FileCloseMenuClick();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(PLGUIMainForm == nullptr);
        const QString text = home->IniText();
        QVERIFY(text.contains("[Login Info]"));
        QVERIFY(text.contains("[MainWindow]"));
        // Looks through the whole file after a real session, as the window adds its own section to
        // the one the login form writes.
        QVERIFY(!text.contains("secret"));
    }

    void delegatedAdministratorSeesOnlyItsPages() {
        // Must be set before the login, because the pages are built from what the engine reports
        // then.
        super = false;
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        // Without the cache and dynamic DNS pages the servers move up: alpha is page 1 here and
        // the web server page 3, not 3 and 5.
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "FTP - alpha", "FTP - beta", "HTTP - web"}));
        QCOMPARE(Children(main->MainTreeView->topLevelItem(1)), QStringList({"Paths", "Users"}));
        QCOMPARE(Children(main->MainTreeView->topLevelItem(3)),
                 QStringList({"Paths", "Users", "Log", "Default Pages", "Error Pages", "Folder Listing"}));
        QCOMPARE(main->PageControlServer->count(), 4);
        QCOMPARE(VisibleTabs(main->PageFrame(1)->PageControl()), QStringList({"Paths", "Users"}));
        // "Paths" comes first among the visible tabs but has index 1, since the hidden "Status"
        // tab keeps index 0. The page must not open on a hidden tab.
        QCOMPARE(main->PageFrame(1)->PageControl()->currentIndex(), 1);
        QCOMPARE(VisibleTabs(main->AdminSettingsPageControl),
                 QStringList({"Notice", "Current Admin User Settings"}));
        // No status round for a delegated administrator.
        main->secondsCounter = 3;
        // The same counter value makes a super administrator's window ask for the status, so the
        // empty list comes from the account and not from the timing.
        main->TimerTimer();
        QVERIFY(statusAsked.isEmpty());
        main->FileCloseMenuClick();
    }

    void wrongPasswordShowsOneBoxAndEnds() {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        login.reset();
        TPLGUIMainForm* main = LogIn("wrong");
        // Attached after LogIn has returned and still in time, because the form reports its end
        // later, from the event loop.
        QSignalSpy endedNow(login.get(), &TLoginForm::finished);
        Q_UNUSED(main);
        QTRY_COMPARE(endedNow.size(), 1);
        // Exactly one box: the failed login must not be reported a second time while the window is
        // torn down.
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text,
                 QString("Error in response from server: Authentication Error; username and/or password wrong."));
        QVERIFY(PLGUIMainForm == nullptr);
    }

    void statusRoundStopsAtTheFirstServerWithUsers() {
        ftpNames = "alpha,beta,gamma";
        httpNames = "";
        // Alpha is the first server asked and has users, so beta and gamma need not be asked in
        // this round.
        clientCounts["alpha"] = "2";
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        // Lets the work of the first paint finish, so that its requests do not end up in the list
        // cleared next.
        QTest::qWait(50);
        statusAsked.clear();
        main->secondsCounter = 3;
        main->TimerTimer();
        QCOMPARE(statusAsked, QStringList({"alpha"}));
        QVERIFY(main->someServerHasUsers);
        QCOMPARE(main->trayImage, 1);
        // A tick has to leave things as it found them: the timer running, the busy mark cleared
        // and no wait cursor left over. A busy mark that stayed set would be seen here as a poll
        // that has stopped.
        QVERIFY(main->Timer->isActive());
        QVERIFY(!main->timerBusy);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Off the 6-second beat nothing is asked.
        statusAsked.clear();
        main->TimerTimer();
        QVERIFY(statusAsked.isEmpty());
        main->FileCloseMenuClick();
    }

    void stoppedEngineClosesTheWindowAtTheNextPoll() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QSignalSpy ended(login.get(), &TLoginForm::finished);
        // Closes the port and removes the endpoint, so the next request finds nobody to connect
        // to. That is a lost engine, unlike the broken answer in the next test, and it ends the
        // session.
        engine->Close();
        engine.reset();
        main->secondsCounter = 3;
        main->TimerTimer();
        // The window is gone after this, so main is not used any more.
        QTRY_COMPARE(ended.size(), 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("is unreachable!"));
    }

    void aFailedActionLeavesThePollRunningAndSaysSoInTheStatusBar() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        const QString fixedText = main->StatusPanelText->text();
        // Keeps the working handler, so the replacement can pass on the words it does not change.
        // It is captured by value because the new handler stays in the engine after this
        // function's locals are gone.
        auto script = engine->handler;
        engine->handler = [script](const QByteArray& body) {
            if (FakeEngine::WordOf(body) != "ADD_NEW_FTP_SERVER") return script(body);
            FakeAnswer answer;
            // The connection is made but closed without a reply. The client calls that an invalid
            // response, not an unreachable engine, so the window stays open.
            answer.closeWithoutAnswer = true;
            return answer;
        };
        // The administrator names a new server in the name dialog.
        QTimer::singleShot(0, [] {
            // The name dialog blocks the call below until it is closed, so the typing was queued
            // before that and runs while the dialog is open.
            auto* dialog = qobject_cast<TNameForm*>(ProgramDialogs().nameDialog);
            QVERIFY(dialog);
            QTest::keyClicks(dialog->NameEdit, "gamma");
            dialog->accept();
        });
        main->ButtonAddFTPServerClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("returned invalid response!"));
        QCOMPARE(main->PageControlServer->count(), 6);  // nothing added
        QVERIFY(PLGUIMainForm == main);
        QVERIFY(main->StatusPanelText->text().contains("returned invalid response!"));
        // The failed exchange must also give back the cursor, or the window would look busy from
        // here on.
        QVERIFY(QApplication::overrideCursor() == nullptr);

        // The next tick still polls, and a good exchange clears the status text.
        statusAsked.clear();
        main->secondsCounter = 3;
        main->TimerTimer();
        // With no users anywhere the round goes through all the servers, FTP first and then web.
        // Its good answers also put the usual text back into the status bar.
        QCOMPARE(statusAsked, QStringList({"alpha", "beta", "web"}));
        QCOMPARE(main->StatusPanelText->text(), fixedText);
        main->FileCloseMenuClick();
    }

    void nothingClosesOrSwitchesWhileARequestIsInFlight() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QTRY_COMPARE(main->PageControlServer->currentIndex(), 5);
        auto script = engine->handler;
        engine->handler = [script](const QByteArray& body) {
            FakeAnswer answer = script(body);
            // Holds the answer back for 300 ms, and the timer below fires at 100 ms, well inside
            // the wait. This works because the client keeps the event loop running while it waits.
            if (FakeEngine::WordOf(body) == "GET_FTP_STATUS") answer.delayMs = 300;
            return answer;
        };
        bool checked = false;
        QTimer::singleShot(100, [&] {
            QVERIFY(TheAdminClient().IsBusy());
            // Tries the three things that could pull objects away from under the waiting call:
            // closing the window, changing the page and changing the tab of a frame.
            main->FileCloseMenuClick();
            main->PageControlServer->setCurrentIndex(0);
            main->PageFrame(3)->PageControl()->setCurrentIndex(4);
            checked = true;
        });
        main->PageFrame(3)->RefreshStatusBitBtnClick();
        // Proves that the attempts were made before the refresh returned; otherwise the checks
        // below would pass without having tested anything.
        QVERIFY(checked);
        QVERIFY(PLGUIMainForm == main);
        QVERIFY(!main->IsClosed());
        QCOMPARE(main->PageControlServer->currentIndex(), 5);
        QCOMPARE(main->PageFrame(3)->PageControl()->currentIndex(), 0);
        // The same close works as soon as no request is open, so the refusal was for the wait
        // alone.
        main->FileCloseMenuClick();
        QVERIFY(main->IsClosed());
    }

    void fullRefreshKeepsTheShownTabAndDomain() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QTRY_COMPARE(main->PageControlServer->currentIndex(), 5);
        auto* web = qobject_cast<THttpServerFrame*>(main->PageFrame(5));
        QTRY_COMPARE(web->DomainBar()->DomainsListView->count(), 3);
        // Item 2 of the sorted list is zeta. Selecting a domain other than the first shows later
        // that the choice was restored and not just preset.
        web->DomainBar()->DomainsListView->item(2)->setSelected(true);
        web->DomainBar()->DomainsListView->setCurrentRow(2);
        web->PageControl()->setCurrentIndex(7);
        QCOMPARE(web->selectedDomain, QString("zeta"));

        // Turns null when the frame is deleted. Comparing plain addresses would prove less, as a
        // new frame could be given the old one's address.
        QPointer<THttpServerFrame> before = web;
        main->autoRefresh = true;
        int initializes = 0;
        auto script = engine->handler;
        engine->handler = [script, &initializes](const QByteArray& body) {
            if (FakeEngine::WordOf(body) == "INITIALIZE") ++initializes;
            return script(body);
        };
        // At 297 the next tick makes a full refresh, as 597 does further down; one INITIALIZE is
        // counted for each.
        main->secondsCounter = 297;
        main->TimerTimer();
        QCOMPARE(initializes, 1);
        QCOMPARE(main->PageControlServer->currentIndex(), 5);
        // The frame has to be fetched again, because the refresh replaced it and web now points to
        // a deleted object.
        auto* rebuilt = qobject_cast<THttpServerFrame*>(main->PageFrame(5));
        QVERIFY(before.isNull());
        QVERIFY(rebuilt);
        QCOMPARE(rebuilt->PageControl()->currentIndex(), 7);
        QCOMPARE(rebuilt->DomainBar()->DomainsListView->selectedItems().size(), 1);
        QCOMPARE(rebuilt->DomainBar()->DomainsListView->selectedItems().first()->text(), QString("zeta"));

        // The page's server is gone at the next refresh: the last page is shown.
        httpNames = "";
        main->secondsCounter = 597;
        main->TimerTimer();
        QCOMPARE(initializes, 2);
        QCOMPARE(main->PageControlServer->count(), 5);
        // Five pages are left, so the old index 5 no longer exists and the last page, 4, takes its
        // place.
        QCOMPARE(main->PageControlServer->currentIndex(), 4);
        main->FileCloseMenuClick();
    }

    void theAddressQuestionIsAskedOnceAndItsRetryEnds() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        // An empty address panel is what makes the tick ask; the login had filled it from the
        // engine's reply.
        main->StatusPanelAddress->clear();
        int initializes = 0;
        auto script = engine->handler;
        engine->handler = [script, &initializes](const QByteArray& body) {
            if (FakeEngine::WordOf(body) == "INITIALIZE") ++initializes;
            return script(body);
        };
        // The recorded question is answered with yes, so the tick goes on to refresh instead of
        // stopping at the question.
        boxes->answers = {true};
        main->secondsCounter = 3;
        main->TimerTimer();
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].caption, QString("Retry IP retrieval?"));
        // Asked yes: the same tick refreshes; the engine reports its addresses, so the retry ends.
        QCOMPARE(initializes, 1);
        QVERIFY(!TPLGUIMainForm::ipRetry);
        // The panel is emptied once more to set up the same condition. Two further ticks must
        // neither ask nor refresh again, since the question was used up by the first answer.
        main->StatusPanelAddress->clear();
        main->TimerTimer();
        main->TimerTimer();
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(initializes, 1);
        main->FileCloseMenuClick();
    }

    void removalMessageRemovesOnlyItsKind() {
        ftpNames = "same";
        httpNames = "same";
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        // The name is given in capitals to show that case does not matter when the page is looked
        // up. The event must come from new, because postEvent takes ownership and deletes it after
        // delivery.
        QCoreApplication::postEvent(main, new WindowMessage(WM_REMOVE_HTTP_PAGE, "SAME"));
        QTRY_COMPARE(main->PageControlServer->count(), 4);
        QCOMPARE(main->PageControlServer->tabText(3), QString("FTP - same"));
        QCOMPARE(TopNodes(main->MainTreeView), QStringList({"Server Manager", "Cache", "Dynamic DNS", "FTP - same"}));
        // No web page is left to match now, and the FTP server of the same name must not be taken
        // in its place.
        QCoreApplication::postEvent(main, new WindowMessage(WM_REMOVE_HTTP_PAGE, "same"));
        // A plain wait is needed: the count is already 4, so a retrying check would pass before
        // the message has been handled.
        QTest::qWait(20);
        QCOMPARE(main->PageControlServer->count(), 4);
        main->FileCloseMenuClick();
    }

    void longServerNamesAreShortenedOnTheirTab() {
        ftpNames = "abcdefghijklmnopqrst";
        httpNames = "";
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QCOMPARE(main->PageControlServer->tabText(3), QString("FTP - abcdefghijklmno..."));
        // "FTP - " has 6 characters, then come the first 15 of the 20 letters and 3 dots, which
        // makes 24.
        QCOMPARE(main->PageControlServer->tabText(3).size(), 24);
        main->FileCloseMenuClick();
    }

    // The engine unreachable: the text panel is inside the status bar and
    // shows the beginning of a long error, whole in its tooltip.
    void theStatusBarErrorFitsOrIsCutAtItsEnd() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        const QString message = "Could not connect to the server engine at 127.0.0.1:30000: the connection was "
                                "refused, is the engine running and is its administration port open? The program "
                                "tries again at the next poll and says here when the engine answers again.";
        // Sends the client's own signal, so the long text is known exactly and no connection has
        // to fail first.
        emit TheAdminClient().TransportFailed(message);
        auto* text = qobject_cast<ElidedLabel*>(main->StatusPanelText);
        QVERIFY(text->text().endsWith(message));
        QVERIFY(text);
        const QRect bar = main->statusBar()->rect();
        QVERIFY2(bar.contains(text->geometry()), "the text panel lies inside the status bar");
        QVERIFY(main->statusBar()->rect().contains(main->StatusPanelAddress->geometry()));
        // ShownText is what is painted, and its width in the label's font must fit the label; text
        // still returns the whole message.
        QVERIFY(text->fontMetrics().horizontalAdvance(text->ShownText()) <= text->contentsRect().width());
        // U+2026 is the ellipsis. Standing at the end, it shows that the tail was cut, and the
        // check on the first 8 characters below shows that the beginning was kept.
        QVERIFY(text->ShownText().endsWith(QChar(0x2026)));
        QVERIFY(text->text().endsWith(message));
        QCOMPARE(text->toolTip(), message);
        QVERIFY(text->ShownText().startsWith(text->text().left(8)));
        main->FileCloseMenuClick();
    }

    // After a restart the shown server's node is selected and open.
    void theSelectedServerNodeIsExpanded() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        main->ActivatePage(main->PageControlServer->count() - 1);
        ServerFrame* frame = main->PageFrame(main->PageControlServer->currentIndex());
        QVERIFY(frame);
        QTreeWidgetItem* server = frame->rootNode;
        QVERIFY(server->childCount() > 0);
        // The node was checked for children first, since for an empty one being open would mean
        // nothing to the user.
        QVERIFY(server->isExpanded());
        main->FileCloseMenuClick();
    }

    // The name dialog says what it asks inside itself, not only in its title.
    void theNameDialogShowsItsPrompt() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QString prompt;
        QTimer::singleShot(0, [&prompt] {
            auto* dialog = qobject_cast<TNameForm*>(ProgramDialogs().nameDialog);
            QVERIFY(dialog);
            // A label that exists but is hidden yields an empty text, so the comparison below
            // fails in that case as well.
            prompt = dialog->PromptLabel->isVisible() ? dialog->PromptLabel->text() : QString();
            // Rejecting the dialog lets the click return without a new server being named.
            dialog->reject();
        });
        main->ButtonAddFTPServerClick();
        QCOMPARE(prompt, QString("Enter FTP Server Name"));
        main->FileCloseMenuClick();
    }

    // From the tray the window comes back where its frame was.
    void restoringFromTheTrayKeepsThePlacement() {
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        main->move(137, 91);
        QTest::qWait(20);
        // Takes the outer corner including the frame, as that is what must come back, whatever
        // border the platform draws.
        const QPoint corner = main->frameGeometry().topLeft();
        main->close();     // the close box: to the tray, or minimized without one
        main->move(0, 0);  // as a window manager may place a re-mapped window
        main->RestoreWindow();
        QTest::qWait(20);
        QCOMPARE(main->frameGeometry().topLeft(), corner);
        main->FileCloseMenuClick();
        // The ini text is read once the window is gone. It must hold the place chosen at first,
        // 137 and 91, not the 0, 0 set while the window was away.
        QTRY_VERIFY(PLGUIMainForm == nullptr);
        QVERIFY2(home->IniText().contains("Left=137") && home->IniText().contains("Top=91"), qPrintable(home->IniText()));
    }

    void placementAndOptionsAreRemembered() {
        {
            TPLGUIMainForm* main = LogIn("secret");
            QVERIFY(main);
            QVERIFY(main->PanelLeft->isHidden());  // "ShowLeftPane" defaults to 0
            QCOMPARE(main->minimumSize(), QSize(676, 544));
            // Showing the tree raises the least width from 676 to 780 and leaves the least height
            // at 544.
            main->ShowTreeViewEditMenuClick();
            QVERIFY(!main->PanelLeft->isHidden());
            QCOMPARE(main->minimumSize(), QSize(780, 544));
            // The panel gets its width and the pages theirs: the window widened.
            QCOMPARE(main->MainSplitter->sizes().value(0), 170);
            QVERIFY(main->MainSplitter->sizes().value(1) >= main->PageControlServer->minimumSizeHint().width());
            main->resize(900, 600);
            // Lets the new size arrive before the window is maximized, so that 900 by 600 is what
            // it remembers as its normal size.
            QTest::qWait(20);
            main->showMaximized();
            QTRY_VERIFY(main->maximized);
            main->FileCloseMenuClick();
            QTRY_VERIFY(PLGUIMainForm == nullptr);
        }
        const QString text = home->IniText();
        // The minus sign marks a maximized window, and the number behind it is the normal size:
        // -600 and -900 stand for 900 by 600, maximized.
        QVERIFY2(text.contains("Height=-600"), qPrintable(text));
        QVERIFY(text.contains("Width=-900"));
        QVERIFY(text.contains("ShowLeftPane=1"));
        // Removes the first form before the second login; the home folder stays, so the new window
        // starts from the file just written.
        login.reset();
        TPLGUIMainForm* main = LogIn("secret");
        QVERIFY(main);
        QVERIFY(!main->PanelLeft->isHidden());
        QTRY_VERIFY(main->isMaximized());
        // The sign is taken off again on reading, so un-maximizing leads back to a width of 900.
        QCOMPARE(main->normalClientWidth, 900);
        main->FileCloseMenuClick();
    }
};

QTEST_MAIN(WindowsTest)
#include "test_gui_windows.moc"
