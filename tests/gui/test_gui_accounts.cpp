// The account pages against a scripted endpoint on loopback, offscreen: the
// web domain bar, the FTP Paths and Users tabs, the import and export dialog
// and the web Paths tab.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>
#include <sys/stat.h>

#include "GuiTestSupport.h"
#include "common/PLData.h"
#include "gui/client/AdminClient.h"
#include "gui/server/LogTab.h"
#include "gui/ftp/FtpPathsPage.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/web/HttpPathsPage.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/web/HttpStatusTab.h"
#include "gui/dialogs/ImportExportUsersForm.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/dialogs/RemoteFolderChoice.h"
#include "gui/server/UsersPage.h"

using namespace tellar;
using namespace tellar::test;

using Fields = ReplyFields;

// Logs in through the real login window for each case and then drives the FTP and web account
// pages by clicking widgets or calling their slots. The scripted endpoint answers from `replies`
// and `undefined`, so a case sets these before the step that makes the page ask. While recording
// is on, the fixture keeps the words and bodies sent, and the cases compare them with what the
// page, its trees and the recorded boxes show. Clear() separates one step from the next, so it
// must come after any preparation that itself sends requests. init() and cleanup() surround each
// case and reset the state that outlives a session.
class AccountsTest : public QObject, ScriptedEngineFixture {
    Q_OBJECT
private:
    // The body of the first request of the word since the last clear.
    QByteArray Body(const QString& word, int nth = 0) const {
        // `nth` is zero-based and goes down only on a matching word, because && skips the
        // decrement otherwise. With words A, B, A, asking for A with nth 1 passes index 0 (nth
        // becomes 0) and returns the body at index 2.
        for (int i = 0; i < words.size(); ++i)
            if (words[i] == word && nth-- == 0) return requestBodies[i];
        // No such request gives an empty body rather than a failure here, so a missing request
        // shows up in the caller's comparison of the field.
        return {};
    }

    // Starts a new step: forgets earlier requests and boxes and leaves recording on. Queued
    // answers in `boxes->answers` stay, and so do the scripted replies. After it
    // `boxes->boxes.last()` is valid only once a new box has been shown.
    void Clear() {
        Record();
        boxes->boxes.clear();
    }

    // Relies on the FTP server being the first server page and the web server the one after it.
    // The cast gives null if a page holds another kind of frame, so a changed page order breaks
    // nearly every case at its first use.
    TFtpServerFrame* Ftp(TPLGUIMainForm* main) {
        return qobject_cast<TFtpServerFrame*>(main->PageFrame(main->FirstServerPage()));
    }
    THttpServerFrame* Web(TPLGUIMainForm* main) {
        return qobject_cast<THttpServerFrame*>(main->PageFrame(main->FirstServerPage() + 1));
    }
    // A frame opens on the "Default" domain; the cases below start from
    // none chosen.
    static void NoDomainChosen(THttpServerFrame* web) {
        // The flag is raised only around the clearing of the list. The chosen name and its label
        // are then emptied by hand, so that list, name and label agree that nothing is chosen.
        web->domainSwitchBusy = true;
        web->DomainBar()->DomainsListView->clearSelection();
        web->domainSwitchBusy = false;
        web->selectedDomain.clear();
        web->DomainBar()->CurrentDomainLabel->clear();
    }
    // Flattens a tree into one list, parents before their children, so that a single comparison
    // covers both order and nesting. Anything with a parent gets two spaces, whatever its depth,
    // which is enough for groups and their users.
    static QStringList Texts(const QTreeWidget* tree) {
        QStringList texts;
        // The iterator takes only a non-const tree, hence the cast; the loop just reads.
        for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
            texts << ((*it)->parent() ? "  " : "") + (*it)->text(0);
        return texts;
    }
    // Finds the first item in tree order whose text matches exactly, capitals included, so "Guest"
    // and "guest" are different nodes. Gives null when there is none. Look nodes up again after a
    // reload, as the old pointers may be gone.
    static QTreeWidgetItem* Node(QTreeWidget* tree, const QString& text) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0) == text) return *it;
        return nullptr;
    }
    // Column 1 holds the values. The item must already exist, since item() gives null for an empty
    // cell.
    static void SetCell(QTableWidget* grid, int row, const QString& text) { grid->item(row, 1)->setText(text); }

    // Three users for two groups, each chosen for a case: bob is ordinary, carl names a group that
    // is not in the list, and the 21-character name is too long for the label. Call it before the
    // page loads its accounts.
    void ScriptFtpAccounts() {
        // Encoded in two layers: each user is a name and group pair, and the pairs are encoded
        // again as a list. The inner encoding keeps a pair's own comma from splitting the outer
        // list.
        replies["GET_FTP_GROUP_LIST"] = {
            {"groupNameList", QString::fromStdString(ToCommaText({"staff", "All Others"}))},
            {"userNameList", QString::fromStdString(ToCommaText({ToCommaText({"bob", "staff"}),
                                                                 ToCommaText({"carl", "nowhere"}),
                                                                 ToCommaText({"averyveryverylongname", "staff"})}))}};
    }

private slots:
    // Runs before every test row. The settings can be written only after SetUpSession, which makes
    // the home folder, and must be there before the case logs in.
    void init() {
        QVERIFY(SetUpSession());
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\n");
        // Set after SetUpSession, which resets the script. Without it the requests made during
        // login would be missing, and the status check of the first case looks for one of them.
        recordLogin = true;
        // These are static members, so a value left by an earlier case would carry over into this
        // one.
        TPLGUIMainForm::ipQuestionPending = false;
        TPLGUIMainForm::ipRetry = false;
        SetRemoteFolderChooser({});
    }
    // Also runs when a case failed half way, so a folder chooser installed by it cannot answer in
    // the next one.
    void cleanup() {
        SetRemoteFolderChooser({});
        TearDownSession();
    }

    // ---- Domain bar ----

    void aFailedDomainListLeavesTheStatusTabWorking() {
        undefined << "GET_HTTP_DOMAIN_LIST";
        replies["GET_HTTP_STATUS"] = {{"serverRunning", "true"}, {"secureServerRunning", "false"}, {"clientCount", "2"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        // Checked first because isVisible() is true only when every parent is shown as well; on
        // another server page the image checks below would fail for the wrong reason.
        QCOMPARE(main->PageControlServer->currentWidget(), web->parentWidget());
        // One error box for the word the engine lacks; the status came anyway.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("Command Not Defined: GET_HTTP_DOMAIN_LIST"));
        QVERIFY(words.contains("GET_HTTP_STATUS"));
        QVERIFY(web->StatusTab()->plainListener.greenImage->isVisible());
        QVERIFY(!web->StatusTab()->plainListener.redImage->isVisible());
        QCOMPARE(web->StatusTab()->ClientCountLabel->text(), QString("2 users"));
        // Later refreshes keep reaching the labels on the screen.
        replies["GET_HTTP_STATUS"] = {{"serverRunning", "false"}, {"clientCount", "1"}};
        web->RefreshStatusBitBtnClick();
        QVERIFY(web->StatusTab()->plainListener.redImage->isVisible());
        // The count is worded by number: 2 gave "2 users", 1 gives "1 user".
        QCOMPARE(web->StatusTab()->ClientCountLabel->text(), QString("1 user"));
        // The text alone would also match on a label that is no longer on the screen, so its
        // visibility is checked too.
        QVERIFY(web->StatusTab()->ClientCountLabel->isVisible());
    }

    // A web frame opens on the "Default" domain, or on the only one.
    void aWebFrameOpensOnTheDefaultDomain_data() {
        QTest::addColumn<QString>("domains");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("default among others") << "zeta,Default,alpha.example" << "Default";
        QTest::newRow("the only one") << "only.example" << "only.example";
        QTest::newRow("several, no default") << "b.example,a.example" << "";
    }
    // Runs once per row above. The name kept by the frame, the label and the list selection are
    // three separate places, and all must agree, including on "nothing chosen" when several
    // domains come without a default.
    void aWebFrameOpensOnTheDefaultDomain() {
        QFETCH(QString, domains);
        QFETCH(QString, chosen);
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", domains}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        QCOMPARE(web->selectedDomain, chosen);
        QCOMPARE(web->DomainBar()->CurrentDomainLabel->text(), chosen);
        QCOMPARE(web->DomainBar()->DomainsListView->selectedItems().size(), chosen.isEmpty() ? 0 : 1);
    }

    // Follows one domain change on a tab that does not depend on the domain and one on a tab that
    // does, and counts the requests each causes.
    void choosingADomainReloadsOnlyDomainTabs() {
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "zeta,Default,alpha.example"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        NoDomainChosen(web);
        QCOMPARE(web->DomainBar()->DomainsListView->count(), 3);
        // The reply came as zeta, Default, alpha.example; the list shows it sorted, so the row
        // numbers used below are 0 alpha.example, 1 Default and 2 zeta.
        QCOMPARE(web->DomainBar()->DomainsListView->item(0)->text(), QString("alpha.example"));
        QVERIFY(web->selectedDomain.isEmpty());
        // On the Status tab a domain change reloads nothing.
        Clear();
        // Any value other than 0 would do; it makes the reset by the domain change visible below.
        web->LogTab()->lastLogStamp = 5;
        web->DomainBar()->DomainsListView->item(1)->setSelected(true);
        QCOMPARE(web->selectedDomain, QString("Default"));
        QCOMPARE(web->DomainBar()->CurrentDomainLabel->text(), QString("Default"));
        // The log position belongs to the domain shown before, so it starts again from 0 even
        // though the log tab is not the open one.
        QCOMPARE(web->LogTab()->lastLogStamp, qint64(0));
        QVERIFY(words.isEmpty());
        // On the Users tab it rebuilds the tree for the new domain.
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetUsersHTTP"));
        QCOMPARE(Field(Body("GET_HTTP_USER_GROUP_LIST"), "domainName"), QString("Default"));
        Clear();
        web->DomainBar()->DomainsListView->clearSelection();
        web->DomainBar()->DomainsListView->item(2)->setSelected(true);
        // Body() returns the first matching request, so this also shows that clearing the
        // selection beforehand did not ask for another domain's accounts.
        QCOMPARE(Field(Body("GET_HTTP_USER_GROUP_LIST"), "domainName"), QString("zeta"));
        // The same domain again sends nothing.
        Clear();
        web->DomainsListViewChange();
        QVERIFY(words.isEmpty());
        // A long name is shortened at its start.
        web->DomainBar()->DomainsListView->addItem("a-very-long-domain-name.example.org");
        // The name added straight to the widget is the fourth entry, so it is found at row 3.
        web->DomainBar()->DomainsListView->clearSelection();
        web->DomainBar()->DomainsListView->item(3)->setSelected(true);
        // The name has 35 characters; the last 23 are "domain-name.example.org", which with the
        // three dots makes a label of 26.
        QCOMPARE(web->DomainBar()->CurrentDomainLabel->text(), "..." + QString("a-very-long-domain-name.example.org").right(23));
    }

    // Tries a name that exists, one the engine refuses and one it accepts. The list may grow only
    // in the last case.
    void addingADomainChangesTheListOnlyOnTrue() {
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        NoDomainChosen(web);
        Clear();
        {
            // The helper must be alive while the click runs, because it fills in the name dialog
            // that the click opens. The braces end it before the next dialog, so each step has its
            // own answers and captions.
            NameDialogAnswers names({QString("DEFAULT")});
            web->DomainBar()->AddDomainButtonClick();
            QCOMPARE(names.captions, QStringList({"Enter new web domain"}));
        }
        // "DEFAULT" clashes with "Default", so names are compared without regard to capitals, and
        // the clash is settled before anything is sent.
        QVERIFY(words.isEmpty());
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("The domain DEFAULT already exists. Please either delete or modify it."));
        replies["ADD_HTTP_DOMAIN"] = {{"result", "false"}};
        {
            NameDialogAnswers names({QString("*.example")});
            web->DomainBar()->AddDomainButtonClick();
        }
        QCOMPARE(Field(Body("ADD_HTTP_DOMAIN"), "domainName"), QString("*.example"));
        // The request did go out, so it is the "false" result that keeps the list at one entry.
        QCOMPARE(web->DomainBar()->DomainsListView->count(), 1);
        // Without an entry in `replies` the fixture falls back to result "true", which turns the
        // same request into an accepted one.
        replies.remove("ADD_HTTP_DOMAIN");
        {
            NameDialogAnswers names({QString("*.example")});
            web->DomainBar()->AddDomainButtonClick();
        }
        QCOMPARE(web->DomainBar()->DomainsListView->count(), 2);
        QCOMPARE(web->DomainBar()->DomainsListView->item(1)->text(), QString("*.example"));
        // Adding does not choose the new domain; the pages stay without one.
        QVERIFY(web->DomainBar()->DomainsListView->selectedItems().isEmpty());
    }

    // Goes through the two refusals made without the engine, then a removal the engine declines,
    // then one that succeeds and must move the selection.
    void removingADomainSelectsAnother() {
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default,b.example,c.example"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        NoDomainChosen(web);
        Clear();
        web->DomainBar()->RemoveDomainButtonClick();
        QCOMPARE(boxes->boxes.last().text, QString("Please select a domain from the list view first."));
        // "Default" comes after b.example and c.example, so the order ignores capitals; by
        // character code the capital D would be first.
        QCOMPARE(web->DomainBar()->DomainsListView->item(2)->text(), QString("Default"));
        web->DomainBar()->DomainsListView->item(2)->setSelected(true);
        web->DomainBar()->RemoveDomainButtonClick();
        QCOMPARE(boxes->boxes.last().text, QString("The default domain is not allowed to be deleted."));
        // Covers both refusals above: neither the missing selection nor the default domain leads
        // to a request.
        QVERIFY(words.isEmpty());
        // The Users tab depends on the domain, so with it open the reload after the removal can be
        // seen in the requests.
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetUsersHTTP"));
        web->DomainBar()->DomainsListView->clearSelection();
        web->DomainBar()->DomainsListView->item(0)->setSelected(true);
        QCOMPARE(web->selectedDomain, QString("b.example"));
        // Refused: the list stays.
        replies["DELETE_HTTP_DOMAIN"] = {{"result", "false"}};
        // One yes for the one question. Once the queue is empty the boxes answer with
        // `defaultAnswer`, which is false, so a confirmation without a queued answer counts as no.
        boxes->answers = {true};
        web->DomainBar()->RemoveDomainButtonClick();
        QCOMPARE(web->DomainBar()->DomainsListView->count(), 3);
        // The refused domain must also remain the chosen one, not just stay in the list.
        QCOMPARE(web->selectedDomain, QString("b.example"));
        replies.remove("DELETE_HTTP_DOMAIN");
        Clear();
        boxes->answers = {true};
        web->DomainBar()->RemoveDomainButtonClick();
        QCOMPARE(boxes->boxes.last().text, QString("Do you really want to delete the domain b.example ?"));
        QCOMPARE(Field(Body("DELETE_HTTP_DOMAIN"), "domainName"), QString("b.example"));
        QCOMPARE(web->DomainBar()->DomainsListView->count(), 2);
        QCOMPARE(web->selectedDomain, QString("Default"));
        // The first account request after the removal already names the new domain; one for
        // b.example would ask about a domain that no longer exists.
        QCOMPARE(Field(Body("GET_HTTP_USER_GROUP_LIST"), "domainName"), QString("Default"));
    }

    // Both buttons must refuse before opening a dialog or sending a request.
    void aDelegatedAdministratorCannotAddOrRemoveDomains() {
        super = false;
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        Clear();
        NameDialogAnswers names({QString("never")});
        web->DomainBar()->AddDomainButtonClick();
        web->DomainBar()->RemoveDomainButtonClick();
        // The one queued name is still there, so no name dialog took it. The helper is in place so
        // that a wrongly opened dialog would be answered instead of waiting for input.
        QCOMPARE(names.Left(), 1);
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(boxes->boxes[0].text, QString("This operation is not supported for the user:Root."));
        QVERIFY(words.isEmpty());
    }

    // ---- FTP Paths ----

    void ftpPathsTreeFoldersAndRights() {
        ScriptFtpAccounts();
        replies["GET_FTP_ALL_PATHS"] = {{"pathList", "/srv/pub/,/srv/in/"}};
        // "TRUE" in capitals is deliberate: it must be read as checked. The reply carries only
        // five of the flags, and those checked below are among them.
        replies["GET_FTP_PERMISSION_DATA"] = {{"homeFolderChecked", "false"}, {"downloadChecked", "TRUE"},
                                              {"listChecked", "false"},       {"cdChecked", "false"},
                                              {"inheritChecked", "true"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TFtpPathsPage* paths = ftp->pathsPage;
        Clear();
        // Under a server's node, child 1 opens the Paths tab and child 2 the Users tab, as the
        // cases below rely on.
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(1));
        QCOMPARE(ftp->ShownSheet(), ftp->Sheet("TabSheetPathsFTP"));
        // Groups and the users inside them are sorted. carl names the group "nowhere", which is
        // not in the list, so he appears under "All Others" and is not lost.
        QCOMPARE(Texts(paths->TreeViewSettings),
                 QStringList({"All Others", "  carl", "staff", "  averyveryverylongname", "  bob"}));
        QCOMPARE(paths->CurrentUserGroupLabel->text(), QString("All Others"));
        QCOMPARE(Field(Body("GET_FTP_ALL_PATHS"), "userOrGroupName"), QString("All Others"));
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 2);
        // The first account is chosen on opening, but no folder is, so there is nothing the rights
        // could apply to.
        QVERIFY(!paths->CheckBoxRead->isEnabled());

        paths->TreeViewSettings->setCurrentItem(Node(paths->TreeViewSettings, "averyveryverylongname"));
        // The 21-character name is cut to its last 11 characters behind three dots.
        QCOMPARE(paths->CurrentUserGroupLabel->text(), QString("...erylongname"));
        // Loading a folder's rights sends no SET.
        Clear();
        paths->ListViewSettings->topLevelItem(0)->setSelected(true);
        // Setting the check boxes from the reply must not count as a user's click; otherwise just
        // looking at a folder would write its rights back.
        QCOMPARE(words, QStringList({"GET_FTP_PERMISSION_DATA"}));
        QCOMPARE(Field(requestBodies[0], "path"), QString("/srv/pub/"));
        QVERIFY(paths->CheckBoxRead->isChecked());
        QVERIFY(paths->CheckBoxInherit->isChecked());
        QVERIFY(!paths->CheckBoxList->isChecked());
        QVERIFY(paths->CheckBoxHome->isEnabled());

        // A click sends all eight rights.
        Clear();
        paths->CheckBoxWrite->click();
        QCOMPARE(words, QStringList({"SET_FTP_PERMISSION_DATA"}));
        QCOMPARE(Field(requestBodies[0], "uploadChecked"), QString("true"));
        // The loaded "TRUE" goes back as "true", and it goes back at all because a click sends the
        // whole set, not only the box that changed.
        QCOMPARE(Field(requestBodies[0], "downloadChecked"), QString("true"));
        QCOMPARE(Field(requestBodies[0], "cdChecked"), QString("false"));
        // The home flag is not part of the rights request; it travels with its own word, as the
        // next step shows.
        QCOMPARE(Field(requestBodies[0], "homeFolderChecked"), QString("<absent>"));

        // Home Folder: the home word, then Change and List each once.
        Clear();
        paths->CheckBoxHome->click();
        // Checking Home also checks Change and List one after the other, and each sends the full
        // set. The first of the two therefore still has listChecked "false", and only the second
        // has both rights.
        QCOMPARE(words, QStringList({"SET_FTP_HOME_DIR", "SET_FTP_PERMISSION_DATA", "SET_FTP_PERMISSION_DATA"}));
        QCOMPARE(Field(requestBodies[0], "path"), QString("/srv/pub/"));
        QCOMPARE(Field(requestBodies[1], "cdChecked"), QString("true"));
        QCOMPARE(Field(requestBodies[1], "listChecked"), QString("false"));
        QCOMPARE(Field(requestBodies[2], "listChecked"), QString("true"));
        Clear();
        paths->CheckBoxHome->click();
        // Unchecking sends the home word alone; Change and List are not taken back with it.
        QCOMPARE(words, QStringList({"SET_FTP_HOME_DIR"}));
        QCOMPARE(Field(requestBodies[0], "path"), QString(""));
    }

    // Separates a cancelled choice, an accepted one and a refused one, then does the same for
    // removal with and without a selected folder.
    void ftpAddAndRemoveFolders() {
        ScriptFtpAccounts();
        replies["GET_FTP_ALL_PATHS"] = {{"pathList", "/srv/pub/"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TFtpPathsPage* paths = ftp->pathsPage;
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(1));
        // Cancel sends nothing.
        Clear();
        // A null string from the chooser stands for cancel. The chooser replaces the remote folder
        // dialog and stays installed until it is set again.
        SetRemoteFolderChooser([] { return QString(); });
        paths->AddFolderPopupClick();
        QVERIFY(words.isEmpty());
        SetRemoteFolderChooser([] { return QString("/srv/new"); });
        paths->AddFolderPopupClick();
        QCOMPARE(words, QStringList({"ADD_FTP_FOLDER"}));
        // The chosen "/srv/new" gets a closing slash before it is sent, the form in which the
        // engine's own list names folders.
        QCOMPARE(Field(requestBodies[0], "path"), QString("/srv/new/"));
        QCOMPARE(Field(requestBodies[0], "userOrGroupName"), QString("All Others"));
        // Only the add request went out, so the second row was put in by the page itself and not
        // by a reload.
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 2);
        QVERIFY(paths->ListViewSettings->selectedItems().isEmpty());
        replies["ADD_FTP_FOLDER"] = {{"result", "false"}};
        paths->AddFolderPopupClick();
        QCOMPARE(boxes->boxes.last().text, QString("Path already exists or invalid!"));
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 2);
        // Remove without a folder sends nothing; with one it reloads.
        Clear();
        paths->DeleteFolderPopupClick();
        QVERIFY(words.isEmpty());
        paths->ListViewSettings->topLevelItem(0)->setSelected(true);
        // Selecting the folder loads its rights, so the record is cleared afterwards to leave only
        // what the removal sends.
        Clear();
        paths->RemoveFolderBitBtn->click();
        QCOMPARE(words, QStringList({"DELETE_FTP_FOLDER", "GET_FTP_ALL_PATHS"}));
        // This request names the account in `userName`, even for a group, while the add request
        // uses `userOrGroupName`.
        QCOMPARE(Field(requestBodies[0], "userName"), QString("All Others"));
        QCOMPARE(Field(requestBodies[0], "path"), QString("/srv/pub/"));
        // The reload leaves no folder selected, so the rights are locked again.
        QVERIFY(!paths->CheckBoxRead->isEnabled());
    }

    // ---- FTP Users ----

    void ftpUsersSettingsLoadAndApply() {
        ScriptFtpAccounts();
        // The field names `idleTimout` and `userRation` must keep this spelling, since the page
        // reads and sends exactly these. Values are picked at edges: "x" is no number, 0.6 is not
        // an offered ratio, and 1048575 is one byte short of 1048576.
        replies["GET_FTP_PERMISSION_VALUES"] = {{"maxAccountConnections", "3"}, {"maxIPConnections", "x"},
                                                {"idleTimout", "600"},          {"userRation", "0.6"},
                                                {"usageQuota", "1048575"},      {"maximumQuota", "10485760"},
                                                {"changePasswordEnabled", "true"}};
        replies["GET_FTP_SPEED_OPTIONS"] = {{"downloadLimit", "4096"}, {"uploadLimit", "1000"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TUsersPage* users = ftp->usersPage;
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(2));
        QCOMPARE(ftp->ShownSheet(), ftp->Sheet("TabSheetUsersFTP"));
        QTableWidget* grid = users->ValueListEditorUserGroupPermissions;
        QCOMPARE(grid->item(0, 1)->text(), QString("3"));
        // The unreadable "x" is shown as 0.
        QCOMPARE(grid->item(1, 1)->text(), QString("0"));
        QCOMPARE(grid->item(2, 1)->text(), QString("600"));
        // A ratio that is none of the choices stays, as an extra choice.
        QCOMPARE(grid->item(3, 1)->text(), QString("0.6"));
        QCOMPARE(users->RatioChoices().size(), 11);
        // Quotas are shown in whole units of 1048576 bytes, rounded down: 1048575 gives 0 and
        // 10485760 gives 10.
        QCOMPARE(grid->item(4, 1)->text(), QString("0"));
        QCOMPARE(grid->item(5, 1)->text(), QString("10"));
        // Speeds are shown in whole units of 1024: 4096 gives 4 and 1000 gives 0.
        QCOMPARE(users->ValueListEditorSpeedLimits->item(0, 1)->text(), QString("4"));
        QCOMPARE(users->ValueListEditorSpeedLimits->item(1, 1)->text(), QString("0"));
        QVERIFY(users->ChangePasswordCheckBox->isChecked());
        // A group is selected, and a group has no password to set.
        QVERIFY(!users->SetPasswordBitBtn->isEnabled());

        Clear();
        users->ApplyUserSettingsBitBtnClick();
        QCOMPARE(words, QStringList({"SET_FTP_PERMISSION_VALUES", "SET_FTP_SPEED_OPTIONS"}));
        QCOMPARE(Field(requestBodies[0], "userOrGroupName"), QString("All Others"));
        QCOMPARE(Field(requestBodies[0], "userRation"), QString("0.6"));
        // The usage rounded down for the display is not sent back.
        QCOMPARE(Field(requestBodies[0], "usageQuota"), QString(""));
        // The quota arrives in bytes but is sent in the unit shown, so 10 goes out as 10. The
        // speed below is multiplied back, 4 * 1024 = 4096.
        QCOMPARE(Field(requestBodies[0], "maximumQuota"), QString("10"));
        QCOMPARE(Field(requestBodies[0], "changePasswordEnabled"), QString("true"));
        QCOMPARE(Field(requestBodies[1], "downloadLimit"), QString("4096"));
        QCOMPARE(Field(requestBodies[1], "uploadLimit"), QString("0"));

        SetCell(grid, 3, "1/3");
        SetCell(grid, 4, "7");
        SetCell(users->ValueListEditorSpeedLimits, 0, "2");
        SetCell(users->ValueListEditorSpeedLimits, 1, "");
        Clear();
        users->ApplyUserSettingsBitBtn->click();
        // The fraction is worked out and sent as a decimal with 15 digits.
        QCOMPARE(Field(requestBodies[0], "userRation"), QString("0.333333333333333"));
        // Typing into the usage cell is what makes it part of the request; the untouched cell
        // above was sent empty.
        QCOMPARE(Field(requestBodies[0], "usageQuota"), QString("7"));
        QCOMPARE(Field(requestBodies[1], "downloadLimit"), QString("2048"));
        // An emptied limit counts as 0.
        QCOMPARE(Field(requestBodies[1], "uploadLimit"), QString("0"));
        // After the next load the usage is not sent again.
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "bob"));
        QVERIFY(users->SetPasswordBitBtn->isEnabled());
        Clear();
        users->ApplyUserSettingsBitBtnClick();
        QCOMPARE(Field(requestBodies[0], "usageQuota"), QString(""));
        QCOMPARE(Field(requestBodies[0], "userOrGroupName"), QString("bob"));
    }

    // Follows the name and password dialogs through acceptance, cancel and refusal, and checks
    // which group and name the request carries.
    void ftpAddUsersGroupsAndPasswords() {
        ScriptFtpAccounts();
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TUsersPage* users = ftp->usersPage;
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(2));
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "bob"));
        // A new user joins the selected user's group and is selected.
        Clear();
        {
            // Answers are used up in order: the first for the name, the second for the password.
            NameDialogAnswers names({QString("dave"), QString("pw1")});
            users->AddUserBitBtn->click();
            QCOMPARE(names.captions, QStringList({"Enter new user name", "Enter password for dave"}));
        }
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "userName"), QString("dave"));
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "password"), QString("pw1"));
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "groupName"), QString("staff"));
        // The accounts are asked for again after the add, so the tree shows what the engine holds.
        QVERIFY(words.contains("GET_FTP_GROUP_LIST"));
        // A cancelled password adds nobody.
        Clear();
        {
            // The null entry presses Cancel on the second dialog, after a name was already
            // accepted.
            NameDialogAnswers names({QString("erin"), std::nullopt});
            users->AddUserPopupClick();
        }
        QVERIFY(!words.contains("ADD_NEW_FTP_USER"));
        // ftp in any capitals is the anonymous user, without a password.
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "staff"));
        // Here the group itself is selected, not one of its users, and it must lead to the same
        // group name in the request.
        Clear();
        {
            NameDialogAnswers names({QString("FTP")});
            users->AddUserPopupClick();
            // One caption means that no password was asked for.
            QCOMPARE(names.captions.size(), 1);
        }
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "userName"), QString("Anonymous"));
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "password"), QString(""));
        QCOMPARE(Field(Body("ADD_NEW_FTP_USER"), "groupName"), QString("staff"));
        // A refused user names the administrator.
        replies["ADD_NEW_FTP_USER"] = {{"result", "false"}};
        {
            NameDialogAnswers names({QString("bob"), QString("pw")});
            users->AddUserPopupClick();
        }
        QVERIFY(boxes->boxes.last().text.endsWith("you have exceeded the FTP users per server for the admin user Root."));
        // Groups may not be called Anonymous.
        Clear();
        {
            NameDialogAnswers names({QString("anonymous")});
            users->AddGroupBitBtn->click();
        }
        // The name is refused whatever its capitals and before any request.
        QVERIFY(words.isEmpty());
        QVERIFY(boxes->boxes.last().text.startsWith("Names \"Anonymous\" and \"ftp\" are for users only"));

        // A password dialog closed without OK sends nothing.
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "bob"));
        Clear();
        {
            NameDialogAnswers names({std::nullopt});
            users->SetPasswordBitBtn->click();
            QCOMPARE(names.captions, QStringList({"Enter password for user bob"}));
        }
        QVERIFY(words.isEmpty());
        {
            NameDialogAnswers names({QString("n3w")});
            // The same action called directly instead of through the button; bob is still the
            // selected user.
            users->SetPasswordBitBtnClick();
        }
        QCOMPARE(words, QStringList({"SET_FTP_PASSWORD"}));
        QCOMPARE(Field(requestBodies[0], "password"), QString("n3w"));
    }

    // Three removals: a user who is confirmed, the built-in group that can never go, and a group
    // whose removal is declined.
    void ftpRemovingAccounts() {
        ScriptFtpAccounts();
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TUsersPage* users = ftp->usersPage;
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(2));
        // "Remove Group" on a user removes that user.
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "bob"));
        Clear();
        boxes->answers = {true};
        // The button follows the selected node, not its own caption, so the question and the
        // request are about the user. The group staff stays untouched.
        users->RemoveGroupBitBtn->click();
        QCOMPARE(boxes->boxes.last().text, QString("Do you really want to remove the user \"bob\"?"));
        QCOMPARE(Field(Body("DELETE_FTP_USER"), "userName"), QString("bob"));
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "All Others"));
        Clear();
        users->RemoveGroupUserPopupClick();
        QCOMPARE(boxes->boxes.last().text, QString("The group \"All Others\" cannot be removed!"));
        // On failure the message lists the words that were sent, which a plain check would not
        // show.
        QVERIFY2(words.isEmpty(), qPrintable(words.join(",")));
        users->TreeViewUsers->setCurrentItem(Node(users->TreeViewUsers, "staff"));
        Clear();
        // The "no" is queued although it is also the default, to state what the case depends on.
        boxes->answers = {false};
        users->DeleteGroupPopupClick();
        QCOMPARE(boxes->boxes.last().text,
                 QString("Do you really want to remove the group \"staff\" and all its member users?"));
        QVERIFY(words.isEmpty());
    }

    // Moves users by dropping and by cut and paste, and checks when each is allowed. The dragged
    // user is the tree's current item, so it has to be set before the drag functions are called.
    void ftpMovingUsers() {
        ScriptFtpAccounts();
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        TUsersPage* users = ftp->usersPage;
        main->MainTreeView->setCurrentItem(ftp->rootNode->child(2));
        QTreeWidget* tree = users->TreeViewUsers;
        // Dropping on a user moves into that user's group; a group is never dragged.
        tree->setCurrentItem(Node(tree, "staff"));
        QVERIFY(!users->TreeViewUsersDragOver(Node(tree, "All Others")));
        tree->setCurrentItem(Node(tree, "bob"));
        QVERIFY(users->TreeViewUsersDragOver(Node(tree, "All Others")));
        // Hovering over a user is not accepted. The drop called directly below still works on a
        // user's node, by taking its parent group.
        QVERIFY(!users->TreeViewUsersDragOver(Node(tree, "carl")));
        Clear();
        users->TreeViewUsersDragDrop(Node(tree, "carl"));
        QCOMPARE(words, QStringList({"SET_GROUP_OF_FTP_USER"}));
        QCOMPARE(Field(requestBodies[0], "userName"), QString("bob"));
        QCOMPARE(Field(requestBodies[0], "groupName"), QString("All Others"));
        // The move was the only request, so the node was moved within the tree without a reload.
        QCOMPARE(Node(tree, "bob")->parent()->text(0), QString("All Others"));
        // Cut and paste.
        tree->setCurrentItem(Node(tree, "carl"));
        QVERIFY(users->CutUserPopup->isEnabled());
        users->CutUserPopup->trigger();
        QVERIFY(users->PasteUserPopup->isEnabled());
        // The target is a user in staff, so Paste too must find the group through the parent.
        tree->setCurrentItem(Node(tree, "averyveryverylongname"));
        Clear();
        users->PasteUserPopup->trigger();
        QCOMPARE(Field(requestBodies[0], "userName"), QString("carl"));
        QCOMPARE(Field(requestBodies[0], "groupName"), QString("staff"));
        // A cut user can be pasted only once.
        QVERIFY(!users->PasteUserPopup->isEnabled());
        // A rebuilt tree forgets the cut user: Paste sends nothing.
        tree->setCurrentItem(Node(tree, "bob"));
        users->CutUserPopupClick();
        // Loads the tree anew while bob is still cut; the items it held before do not survive
        // that.
        users->TabSheetUsersShow();
        Clear();
        // Called directly because a disabled action ignores trigger(), which would hide whether
        // the handler itself checks.
        users->PasteUserPopupClick();
        QVERIFY(words.isEmpty());
    }

    // ---- Import and export ----

    void importExportDialog() {
        replies["EXPORT_FTP_USER_DATA"] = {{"userDataList", "bob pw1\r\ncarl pw2\r\n"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        Clear();
        {
            // A dialog that goes without being shown leaves no open dialog behind.
            TImportExportUsersForm unused(main, TheAdminClient(), "", "staff", "alpha");
            // Being constructed is enough to count as the open dialog; being destroyed must undo
            // it, or the null check after the block would find a dangling pointer.
            QCOMPARE(OpenImportExportDialog(), &unused);
        }
        QCOMPARE(OpenImportExportDialog(), nullptr);
        TImportExportUsersForm dialog(main, TheAdminClient(), "", "staff", "alpha");
        QCOMPARE(dialog.SuggestedFileName(), QString("PLS-FTP-alpha-staff.txt"));
        TImportExportUsersForm webDialog(main, TheAdminClient(), "*.example", "All Others", "web");
        // The * of the domain becomes _ to suit a file name, while the space in the group name is
        // kept.
        QCOMPARE(webDialog.SuggestedFileName(), QString("PLS-HTTP-web-_.example-All Others.txt"));
        dialog.show();
        // The export starts only after the dialog is shown, so this waits while events run. The
        // next line waits again, because the request is recorded before its answer has reached the
        // text box.
        QTRY_COMPARE(words, QStringList({"EXPORT_FTP_USER_DATA"}));
        QTRY_VERIFY(!dialog.Memo->toPlainText().isEmpty());
        QCOMPARE(Field(requestBodies[0], "userOrGroupName"), QString("staff"));
        QCOMPARE(dialog.Memo->toPlainText(), QString("bob pw1\ncarl pw2"));

        // Saved locally for the administrator alone.
        const QString file = home->Path() + "/users.txt";
        QString suggested;
        // Stands in for the file dialog and keeps the name offered to it. It captures local
        // variables by reference, so it may be called only within this case.
        dialog.chooseSaveFile = [&](const QString& name) {
            suggested = name;
            return file;
        };
        dialog.SaveToFileBitBtn->click();
        QCOMPARE(suggested, QString("PLS-FTP-alpha-staff.txt"));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Every line in the file ends in CR LF, the last one included, although the text box shows
        // plain line feeds and no empty last line.
        QCOMPARE(saved.readAll(), QByteArray("bob pw1\r\ncarl pw2\r\n"));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask removes the file type bits. The file holds passwords in plain text, so only its
        // owner may read or write it.
        QCOMPARE(int(info.st_mode & 0777), 0600);

        // A refusal shows the engine's text and keeps the dialog.
        dialog.Memo->setPlainText("dora\nbob pw1");
        replies["IMPORT_FTP_USER_DATA"] = {{"result", "false"}, {"errorMessage", "Error in line: 1"}};
        Clear();
        dialog.ApplySaveUsersBitBtn->click();
        // The lines are joined with CR LF again for the request, this time without one after the
        // last line.
        QCOMPARE(Field(requestBodies[0], "userDataList"), QString("dora\r\nbob pw1"));
        QCOMPARE(boxes->boxes.last().text, QString("Error in line: 1"));
        QVERIFY(dialog.isVisible());
        // Loading replaces the text.
        dialog.chooseOpenFile = [&] { return file; };
        // Reads back the file saved above, so it also proves that the saved form can be loaded
        // again.
        dialog.LoadFromFileBitBtn->click();
        QCOMPARE(dialog.Memo->toPlainText(), QString("bob pw1\ncarl pw2"));
        replies["IMPORT_FTP_USER_DATA"] = {{"result", "true"}};
        dialog.ApplySaveUsersBitBtnClick();
        QCOMPARE(boxes->boxes.last().text, QString("Users/passwords successfully imported!"));
        // Only a successful import closes the dialog; after the refusal it stayed open with the
        // text to be corrected.
        QVERIFY(!dialog.isVisible());
    }

    // ---- Web Paths ----

    void webPathsFoldersAuthenticationAndRights() {
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default"}};
        replies["GET_HTTP_USER_GROUP_LIST"] = {
            {"groupNameList", "All Others"},
            {"userNameList", QString::fromStdString(ToCommaText({ToCommaText({"Guest", "All Others"}),
                                                                 ToCommaText({"bob", "All Others"})}))}};
        replies["GET_HTTP_ALL_PATHS"] = {{"pathList", "/srv/www/,/srv/docs/"}};
        replies["GET_HTTP_FOLDER_OPTIONS"] = {{"result", "true"},
                                              {"homeFolderChecked", "true"},
                                              {"requireAuthorization", "false"},
                                              {"userNameList", "Guest"},
                                              {"groupNameList", ""}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        NoDomainChosen(web);
        THttpPathsPage* paths = web->pathsPage;
        // Without a domain the tab sends nothing.
        Clear();
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetPathsHTTP"));
        QVERIFY(words.isEmpty());
        web->DomainBar()->DomainsListView->item(0)->setSelected(true);
        // Choosing the domain loads the accounts first and then the folders. Neither is asked for
        // before a domain is chosen.
        QCOMPARE(words, QStringList({"GET_HTTP_USER_GROUP_LIST", "GET_HTTP_ALL_PATHS"}));
        QCOMPARE(paths->ListView->topLevelItemCount(), 2);
        QCOMPARE(paths->CurrentPathLabel->text(), QString("None selected"));
        QVERIFY(!paths->AssignFolderUserButton->isEnabled());
        QVERIFY(!paths->HomeFolderCheckBox->isEnabled());

        Clear();
        paths->ListView->clearSelection();
        // The folders are sorted, so /srv/docs/ is row 0 and /srv/www/ row 1, the reverse of the
        // reply.
        paths->ListView->topLevelItem(1)->setSelected(true);
        QCOMPARE(words, QStringList({"GET_HTTP_FOLDER_OPTIONS"}));
        QCOMPARE(Field(requestBodies[0], "path"), QString("/srv/www/"));
        QVERIFY(paths->HomeFolderCheckBox->isChecked());
        // The one row is the Guest of the scripted folder options.
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 1);

        // Require Authentication reloads the folder and opens the assign controls.
        replies["GET_HTTP_FOLDER_OPTIONS"] = {{"result", "true"},       {"homeFolderChecked", "true"},
                                              {"requireAuthorization", "true"}, {"userNameList", ""},
                                              {"groupNameList", ""}};
        // The user is picked before the click so that the assign button has someone to assign once
        // authentication is on. For an unsuitable user it stays off, as the Guest check further
        // down shows.
        paths->TreeViewPathsUsers->setCurrentItem(Node(paths->TreeViewPathsUsers, "bob"));
        Clear();
        paths->RequireAuthorizationCheckBox->click();
        QCOMPARE(words, QStringList({"SET_HTTP_AUTHORIZATION", "GET_HTTP_FOLDER_OPTIONS"}));
        QCOMPARE(Field(requestBodies[0], "requireAuthorization"), QString("true"));
        QVERIFY(paths->AssignFolderUserButton->isEnabled());
        Clear();
        paths->AssignFolderUserButton->click();
        QCOMPARE(words, QStringList({"ASSIGN_USER_GROUP_TO_HTTP_FOLDER"}));
        QCOMPARE(Field(requestBodies[0], "isGroup"), QString("false"));
        QCOMPARE(Field(requestBodies[0], "userOrGroupName"), QString("bob"));
        // The reloaded folder had no assignments and the assign request caused no reload, so this
        // row is bob's, added by the page.
        QCOMPARE(paths->ListViewSettings->topLevelItemCount(), 1);
        // Loading the assignment's rights sends no SET; a click sends them all.
        replies["GET_HTTP_PERMISSION_DATA"] = {{"result", "true"}, {"downloadChecked", "true"}, {"listChecked", "true"}};
        Clear();
        paths->ListViewSettings->topLevelItem(0)->setSelected(true);
        QCOMPARE(words, QStringList({"GET_HTTP_PERMISSION_DATA"}));
        QVERIFY(paths->DownloadCheckBox->isChecked());
        QVERIFY(paths->DownloadCheckBox->isEnabled());
        Clear();
        paths->UploadCheckBox->click();
        QCOMPARE(words, QStringList({"SET_HTTP_PERMISSION_DATA"}));
        QCOMPARE(Field(requestBodies[0], "userName"), QString("bob"));
        QCOMPARE(Field(requestBodies[0], "uploadChecked"), QString("true"));
        // The rights just loaded go back together with the one that was clicked.
        QCOMPARE(Field(requestBodies[0], "listChecked"), QString("true"));

        // Unchecking Home Folder while the engine keeps it home: checked again, once.
        replies["SET_HTTP_HOME_DIR"] = {{"result", "true"}};
        Clear();
        paths->HomeFolderCheckBox->click();
        // Just one request: checking the box again from code must not be sent as another change of
        // the home folder.
        QCOMPARE(words, QStringList({"SET_HTTP_HOME_DIR"}));
        QCOMPARE(Field(requestBodies[0], "homeFolderChecked"), QString("false"));
        QVERIFY(paths->HomeFolderCheckBox->isChecked());
        // The echo flag must be down again, or the next real click on the box could be mistaken
        // for the page's own change.
        QVERIFY(!paths->homeFolderEcho);

        // Guest gets no assignments.
        paths->TreeViewPathsUsers->setCurrentItem(Node(paths->TreeViewPathsUsers, "Guest"));
        QVERIFY(!paths->AssignFolderUserButton->isEnabled());

        // Adding a folder: cancel sends nothing; a refusal says so.
        Clear();
        SetRemoteFolderChooser([] { return QString(); });
        paths->AddFolderButtonClick();
        QVERIFY(words.isEmpty());
        SetRemoteFolderChooser([] { return QString("/srv/more"); });
        replies["ADD_HTTP_FOLDER"] = {{"result", "false"}};
        paths->AddFolderButton->click();
        QCOMPARE(Field(Body("ADD_HTTP_FOLDER"), "path"), QString("/srv/more/"));
        QCOMPARE(boxes->boxes.last().text, QString("Path already exists!"));
        // A refused folder leaves the list as it was.
        QCOMPARE(paths->ListView->topLevelItemCount(), 2);

        // Removing the last folder reloads the list from the engine.
        paths->ListView->clearSelection();
        paths->ListView->topLevelItem(0)->setSelected(true);
        Clear();
        paths->RemoveFolderButton->click();
        // Only the first word is compared here, since the removal may be followed by loading
        // another folder's options.
        QCOMPARE(words.first(), QString("DELETE_HTTP_FOLDER"));
        QCOMPARE(paths->ListView->topLevelItemCount(), 1);
        paths->ListView->clearSelection();
        paths->ListView->topLevelItem(0)->setSelected(true);
        // Set before the removal, because emptying the list makes the page ask again and this is
        // the answer it gets.
        replies["GET_HTTP_ALL_PATHS"] = {{"pathList", "/srv/a/,/srv/b/"}};
        Clear();
        paths->RemoveFolderButton->click();
        QCOMPARE(words.mid(0, 2), QStringList({"DELETE_HTTP_FOLDER", "GET_HTTP_ALL_PATHS"}));
        QCOMPARE(paths->ListView->topLevelItemCount(), 2);
        // After the reload the page's own pointer must be to a row of the new list, here the
        // second, and not to the removed one.
        QCOMPARE(paths->selectedFolderItem, paths->ListView->topLevelItem(1));
    }

    // The web side of the shared users page: "Guest" is protected, while "guest" and "ftp",
    // special or nearly so elsewhere, are ordinary names here.
    void webUsersGuestRules() {
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default"}};
        replies["GET_HTTP_USER_GROUP_LIST"] = {
            {"groupNameList", "All Others"},
            {"userNameList", QString::fromStdString(ToCommaText({ToCommaText({"Guest", "All Others"}),
                                                                 ToCommaText({"guest", "All Others"})}))}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        // The frame has already opened on its only domain; this states the precondition outright.
        web->DomainBar()->DomainsListView->item(0)->setSelected(true);
        Clear();
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetUsersHTTP"));
        TUsersPage* users = web->usersPage;
        // On a web server these two controls are null, not hidden, so code shared with the FTP
        // side has to test them before use.
        QVERIFY(!users->ChangePasswordCheckBox);
        QVERIFY(!users->AddAnonymousUserBitBtn);
        QCOMPARE(Field(Body("GET_HTTP_PERMISSION_VALUES"), "domainName"), QString("Default"));
        QTreeWidget* tree = users->TreeViewUsers;
        tree->setCurrentItem(Node(tree, "Guest"));
        // Password, cut, drag and removal are all closed for Guest, each through a different
        // control, so each is checked.
        QVERIFY(!users->SetPasswordBitBtn->isEnabled());
        QVERIFY(!users->CutUserPopup->isEnabled());
        QVERIFY(!users->TreeViewUsersDragOver(Node(tree, "All Others")));
        Clear();
        users->DeleteUserPopupClick();
        QCOMPARE(boxes->boxes.last().text, QString("User \"Guest\" cannot be removed"));
        QVERIFY(words.isEmpty());
        tree->setCurrentItem(Node(tree, "guest"));
        // Protection goes by the exact spelling; the lower-case account can have a password set.
        QVERIFY(users->SetPasswordBitBtn->isEnabled());
        // ftp is a name like any other here.
        Clear();
        {
            // Two answers are needed, since on the web side ftp is asked for a password like any
            // other user.
            NameDialogAnswers names({QString("ftp"), QString("pw")});
            users->AddUserPopupClick();
        }
        QCOMPARE(Field(Body("ADD_NEW_HTTP_USER"), "userName"), QString("ftp"));
        QCOMPARE(Field(Body("ADD_NEW_HTTP_USER"), "domainName"), QString("Default"));
        Clear();
        users->ApplyUserSettingsBitBtnClick();
        // With no check box the field is left out altogether, which differs from sending "false".
        QCOMPARE(Field(Body("SET_HTTP_PERMISSION_VALUES"), "changePasswordEnabled"), QString("<absent>"));
        QCOMPARE(Field(Body("SET_HTTP_PERMISSION_VALUES"), "usageQuota"), QString(""));
        QVERIFY(words.contains("SET_HTTP_SPEED_OPTIONS"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AccountsTest)
#include "test_gui_accounts.moc"
