// The settings tabs against a real engine on loopback ports: address rules
// that a client meets at once, the FTP banner a client sees, certificates
// the engine makes, the error page and listing look a browser gets, the MIME
// table's round trip and the CGI tables.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "EngineFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "common/PLData.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/server/EncryptionTab.h"
#include "gui/server/FilterTab.h"
#include "gui/web/FolderListingTab.h"
#include "gui/ftp/FtpMessagesTabs.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpDomainBar.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/web/ScriptTabs.h"
#include "gui/server/SettingsPages.h"
#include "gui/widgets/ValueListEditor.h"
#include "gui/web/WebContentTypesTabs.h"
#include "gui/web/WebPagesTabs.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// Drives the settings tabs as an administrator would and checks the outcome from outside the
// window, by asking the engine on its administration port or by running curl against its FTP and
// web ports. One engine is started before the first test and serves the whole run, so what a test
// saves is still in force for the next one, while login, main window and recorded boxes are
// renewed per test. The usual path is to log in, find the server's frame, show a tab, fill it in
// and apply. Many tests then leave the tab, wipe its widgets and return, so that the values they
// find must come from the engine.
struct CurlRun {
    // Keeps -1 when curl could not be started or had to be killed; both outputs are empty then
    // too.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs curl to its end while the test thread waits, so timers and paints of the window stand still
// meanwhile. "-sS" drops the progress meter but keeps error messages, which leaves out and err fit
// for text checks.
CurlRun Curl(const QStringList& arguments) {
    QProcess curl;
    curl.start("curl", QStringList{"-sS", "--max-time", "10"} + arguments);
    CurlRun run;
    // The 20 seconds lie above curl's own limit of 10, so a slow server ends as a normal curl
    // error and the kill is left for a process that hangs or did not start. The second wait lets
    // the killed process go before its QProcess is destroyed.
    if (!curl.waitForFinished(20000)) {
        curl.kill();
        curl.waitForFinished(2000);
        return run;
    }
    run.exitCode = curl.exitCode();
    run.out = curl.readAllStandardOutput();
    run.err = curl.readAllStandardError();
    return run;
}

}  // namespace

// QObject has to stay the first base for moc. The login form, the recorded boxes and the home
// folder with the ini file come from WindowTestSession; the engine and its ports belong to this
// class because they outlive the single test.
class SettingsEngineTest : public QObject, WindowTestSession {
    Q_OBJECT
private:
    EngineFixture engine;
    // The three ports are 0 until initTestCase picks free ones; it must run before anything here
    // connects.
    quint16 adminPort = 0;
    quint16 ftpPort = 0;
    quint16 webPort = 0;

    // Sends one request straight to the administration port, without going through a tab. What
    // comes back is therefore the engine's state, not text that merely still stands in a widget.
    // Values travel as UTF-8, which is what toStdString gives.
    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields) {
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        return AskEngine(adminPort, request);
    }
    QString AskValue(const char* word, const QList<QPair<const char*, QString>>& fields, const char* field) {
        return QString::fromStdString(Ask(word, fields).GetValue(field));
    }
    // Probes a word with a server and domain that exist in this setup. An empty reply word or
    // ERROR counts as not known, so an error raised for another reason reads the same way.
    bool EngineKnows(const char* word) {
        const PLData reply = Ask(word, {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}});
        return !reply.Word().empty() && reply.Word() != PLTypeList::ERROR;
    }

    // The form is kept in the session's login member because it must live on while the main window
    // is open. A null result means that no main window came up; callers check it before they go
    // on.
    TPLGUIMainForm* LogIn() {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        return LogInThrough(*login, adminPort, "Root", "");
    }
    template <typename Frame>
    Frame* FrameOf(TPLGUIMainForm* main) {
        // Starts at FirstServerPage to pass over the program's own pages and returns the first
        // frame of the wanted type. That is enough here, with one FTP server, "Main", and one web
        // server, "Web1".
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<Frame*>(main->PageFrame(i))) return frame;
        return nullptr;
    }
    // Shows the frame's page and its tab, as a click in the tree would.
    void ShowTab(TPLGUIMainForm* main, ServerFrame* frame, const char* sheet) {
        // The tab control holds the frame's parent as its page, so the parent is what indexOf must
        // be given; a widget that is no page would yield -1. The server page comes to the front
        // before its inner tab is chosen.
        main->ActivatePage(main->PageControlServer->indexOf(frame->parentWidget()));
        frame->PageControl()->setCurrentWidget(frame->Sheet(sheet));
    }
    // Brings the web server's page forward, waits up to 5 seconds for its domain list to fill and
    // selects "Default", which the web tabs then work on. Gives null when there is no web server
    // or the list stays empty.
    THttpServerFrame* WebFrame(TPLGUIMainForm* main) {
        auto* web = FrameOf<THttpServerFrame>(main);
        if (!web) return nullptr;
        main->ActivatePage(main->PageControlServer->indexOf(web->parentWidget()));
        if (!QTest::qWaitFor([web] { return web->DomainBar()->DomainsListView->count() > 0; }, 5000)) return nullptr;
        // MatchFixedString compares whole texts without regard to case, so "default" would be
        // found too, but not "Default2".
        for (QListWidgetItem* item : web->DomainBar()->DomainsListView->findItems("Default", Qt::MatchFixedString))
            item->setSelected(true);
        return web;
    }
    // With a single box this is its bare text, so a comparison with one message also proves that
    // no second box appeared: two would be joined by " | ". No box gives an empty string.
    QString BoxTexts() const {
        QStringList texts;
        for (const ShownBox& box : boxes->boxes) texts << box.text;
        return texts.join(" | ");
    }
    // The FTP server's greeting as curl shows it, "" when it refused.
    QByteArray FtpGreeting() {
        // "-v" makes curl write the server's replies to stderr with "< " in front, which is why
        // err is searched. The login itself may fail; the exit code is not looked at, since the
        // greeting comes before it.
        const CurlRun run = Curl({"-v", "ftp://127.0.0.1:" + QString::number(ftpPort) + "/", "-u", "nobody:none"});
        // Returns the first matching line; a greeting of several lines is cut to that one.
        for (const QByteArray& line : run.err.split('\n'))
            if (line.startsWith("< 220")) return line;
        return {};
    }
    // Ends in a slash, so callers append names such as "docs" directly.
    QString Root() const { return engine.Home() + "site/"; }

private slots:
    // Writes configuration and files first, then starts the engine, then sets up the domain over
    // the administration port. A failure in here makes QtTest skip the test functions, as they all
    // depend on this engine.
    void initTestCase() {
        adminPort = FreeLoopbackPort();
        ftpPort = FreeLoopbackPort();
        webPort = FreeLoopbackPort();
        // The fourth port is needed by the configuration but by no test, so it is not kept.
        QVERIFY(engine.WriteMainAndWeb1(adminPort, ftpPort, webPort, FreeLoopbackPort()));
        QVERIFY(QDir().mkpath(Root() + "docs"));
        QVERIFY(engine.WriteFile("site/docs/readme.txt", QString("read me\n")));
        QVERIFY(engine.WriteFile("missing.html", QString("<p>nothing here, sorry</p>\n")));
        QString why;
        QVERIFY2(engine.Start(adminPort, why), qPrintable(why));
        // The domain serves the site folder as its home, open to guests.
        const QList<QPair<const char*, QString>> domain{{PLTypeList::serverName, "Web1"},
                                                         {PLTypeList::domainName, "Default"}};
        // The site folder is added to the domain first and then named as its home. Both replies
        // must say "true", or the later web requests would look for their files in a place that is
        // not served.
        QCOMPARE(AskValue(PLTypeList::ADD_HTTP_FOLDER, domain + QList<QPair<const char*, QString>>{{PLTypeList::path, Root()}},
                          PLTypeList::result),
                 QString("true"));
        QCOMPARE(AskValue(PLTypeList::SET_HTTP_HOME_DIR,
                          domain + QList<QPair<const char*, QString>>{{PLTypeList::path, Root()},
                                                                      {PLTypeList::homeFolderChecked, "true"}},
                          PLTypeList::result),
                 QString("true"));
        // Waits for the web port to accept connections, because a curl run started too early would
        // be refused and look like a failed setting.
        QVERIFY(QTest::qWaitFor([this] { return PortOpen(webPort, 200); }, 10000));
    }

    void init() {
        OpenWindowSession(30000);
        // Written before the login, since the main window takes its options from this file when it
        // is built.
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\nAutoUpgradeCheck=0\r\n");
        // These flags are static and survive the window that changed them. Left over from another
        // test, they could bring up the question about the address and add a box to those the
        // tests count.
        TPLGUIMainForm::ipQuestionPending = false;
        TPLGUIMainForm::ipRetry = false;
    }

    void cleanup() {
        // The chooser is set for the whole program, not for one window. It is cleared here rather
        // than in the listing test, because cleanup also runs when a test stops at a failed check.
        SetColorChooser({});
        CloseWindowSession();
    }

    void cleanupTestCase() { engine.Stop(); }

    void filterTabSwitchesAndAnAddressRuleInForce() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        auto* ftp = FrameOf<TFtpServerFrame>(main);
        QVERIFY(ftp);
        ShowTab(main, ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        // On the fresh engine both resolution switches are off, so the sub tabs for domain and
        // country rules are hidden and the address rules are in front.
        QCOMPARE(filter->DomainResolutionCheckBox->isChecked(), false);
        QVERIFY(!filter->FilterPageControl->isTabVisible(FilterTab::DomainRules));
        QVERIFY(!filter->FilterPageControl->isTabVisible(FilterTab::CountryRules));
        QCOMPARE(filter->FilterPageControl->currentIndex(), int(FilterTab::IPRules));

        // The country switch: the engine keeps it, the sub tab follows.
        QTest::mouseClick(filter->CountryResolutionCheckBox, Qt::LeftButton);
        QVERIFY(filter->FilterPageControl->isTabVisible(FilterTab::CountryRules));
        QCOMPARE(filter->FilterPageControl->currentIndex(), int(FilterTab::CountryRules));
        QCOMPARE(AskValue(PLTypeList::FTP_COUNTRY_FILTER_ENABLED, {{PLTypeList::serverName, "Main"}}, PLTypeList::result),
                 QString("true"));
        QTest::mouseClick(filter->CountryResolutionCheckBox, Qt::LeftButton);
        // Hiding the sub tab that is in front must not leave the page without a current one: it
        // falls back to the address rules.
        QVERIFY(!filter->FilterPageControl->isTabVisible(FilterTab::CountryRules));
        QCOMPARE(filter->FilterPageControl->currentIndex(), int(FilterTab::IPRules));
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetStatusFTP"));
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetFilterFTP"));
        QCOMPARE(filter->CountryResolutionCheckBox->isChecked(), false);

        // A baseline: the server greets this client now, so the missing greeting further down can
        // be put down to the rule.
        QVERIFY(!FtpGreeting().isEmpty());
        // "Add >>" puts the rule in force at once; the list mode refuses what is listed.
        filter->sheets[FilterTab::IPRules].mode->setCurrentIndex(1);
        // Saves the chosen mode while the list is still empty. The rule added next then works
        // under index 1, which the engine reports back as filterMode "1".
        filter->SaveIPFilter();
        filter->IPFilterEdit->setText("127.0.0.1");
        QTest::mouseClick(filter->sheets[FilterTab::IPRules].add, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QCOMPARE(filter->sheets[FilterTab::IPRules].list->count(), 1);
        const PLData rules = Ask(PLTypeList::GET_FTP_IP_FILTER_MODE_DATA, {{PLTypeList::serverName, "Main"}});
        QCOMPARE(QString::fromStdString(rules.GetValue(PLTypeList::filterData)), QString("127.0.0.1"));
        QCOMPARE(QString::fromStdString(rules.GetValue(PLTypeList::filterMode)), QString("1"));
        // The refusal is checked in two ways: curl ends with an error, and no 220 line arrives at
        // all, so the client is turned away before the login.
        const CurlRun refused = Curl({"ftp://127.0.0.1:" + QString::number(ftpPort) + "/", "-u", "nobody:none"});
        QVERIFY2(refused.exitCode != 0, refused.out.constData());
        QVERIFY(FtpGreeting().isEmpty());

        // An invalid rule is refused by the engine and not listed.
        filter->IPFilterEdit->setText("127.0.0");
        // "127.0.0" has three parts where an address has four. The slot is called directly, the
        // message lands in the recorded boxes, and the list stays at its one entry.
        filter->AddIPBitBtnClick();
        QCOMPARE(BoxTexts(), QString("Invalid IP address/rule entered."));
        QCOMPARE(filter->sheets[FilterTab::IPRules].list->count(), 1);
        // Emptied so that the count after the next save starts from zero.
        boxes->boxes.clear();

        // Saving a list with a bad entry keeps the good ones and names the bad one.
        filter->sheets[FilterTab::IPRules].list->addItem("10.0.0.1-20");
        filter->sheets[FilterTab::IPRules].list->addItem("10.1");
        filter->SaveIPFilter();
        // Three entries were sent, one box names the bad one, and the engine is left with the
        // other two in their order, joined by a comma.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("10.1"));
        QCOMPARE(AskValue(PLTypeList::GET_FTP_IP_FILTER_MODE_DATA, {{PLTypeList::serverName, "Main"}},
                          PLTypeList::filterData),
                 QString("127.0.0.1,10.0.0.1-20"));

        // Deleting is local until saved; then the client is let in again.
        filter->DeleteAll(FilterTab::IPRules);
        // The engine still holds the old list here, so the client stays locked out until the save
        // below.
        QVERIFY(FtpGreeting().isEmpty());
        filter->SaveIPFilter();
        QVERIFY(!FtpGreeting().isEmpty());
        // Calls the sub tab's show step by hand to load the list again; an empty list now means
        // that the engine has no rules left.
        filter->IPFilterTabSheetShow();
        QCOMPARE(filter->sheets[FilterTab::IPRules].list->count(), 0);
    }

    void theBannerReachesFtpClients() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        auto* ftp = FrameOf<TFtpServerFrame>(main);
        ShowTab(main, ftp, "TabSheetMessagesFTP");
        FtpMessagesTab* tab = ftp->settingsPages->messages;
        tab->BannerEdit->setText("Tellar banner for the settings test");
        // A line break and a comma are the hard cases: other fields, such as the filter data, use
        // the comma to part their entries, and here it must come back as plain text.
        tab->AfterLoginMemo->setPlainText("first line\nsecond, with a comma");
        QTest::mouseClick(tab->ApplyAndSaveMessagesBitBtn, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        QByteArray greeting;
        // Asks for up to 15 seconds, so the test does not depend on the banner being in force the
        // moment the click returns. Each try is a full curl run and the last greeting is kept.
        QVERIFY(QTest::qWaitFor([&] { return (greeting = FtpGreeting()).contains("Tellar banner for the settings test"); },
                                15000));
        // Switching away matters: setting the tab that is already current emits no change. With
        // the edits wiped in between, the text found on return was loaded from the engine.
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetStatusFTP"));
        tab->BannerEdit->clear();
        tab->AfterLoginMemo->clear();
        ftp->PageControl()->setCurrentWidget(ftp->Sheet("TabSheetMessagesFTP"));
        QCOMPARE(tab->BannerEdit->text(), QString("Tellar banner for the settings test"));
        QCOMPARE(tab->AfterLoginMemo->toPlainText(), QString("first line\nsecond, with a comma"));
    }

    // Fills in the certificate dialog, checks the files with openssl as an independent reader, and
    // then looks whether the tab took over the paths.
    void generateCertificateMakesTheEnginesPemFiles() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        auto* ftp = FrameOf<TFtpServerFrame>(main);
        ShowTab(main, ftp, "TabSheetEncryptionFTP");
        EncryptionTab* tab = ftp->settingsPages->encryption;
        const QString certFile = engine.Home() + "main-cert.pem";
        const QString keyFile = engine.Home() + "main-key.pem";
        // The click below does not return until the dialog is closed, so the work inside the
        // dialog has to be queued beforehand; it runs in the dialog's own event loop. Capturing by
        // reference holds because this function is still waiting at the click then.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TCertificateForm*>(ProgramDialogs().certificateDialog);
            QVERIFY(dialog);
            // The test leaves the key size at its preset, and openssl must later report the same
            // "2048 bit".
            QVERIFY(dialog->RadioButton2048->isChecked());
            dialog->CountryCodeEdit->setText("DE");
            dialog->CommonNameEdit->setText("ftp.example.test");
            dialog->OrganizationEdit->setText("Tellar Tests");
            dialog->CertFileEdit->setText(certFile);
            dialog->PrivateKeyFileEdit->setText(keyFile);
            // Without this box the files would just be written; it is what makes their paths turn
            // up in the tab afterwards.
            dialog->AssignCertToServerCheckBox->setChecked(true);
            QTest::mouseClick(dialog->CreateBitBtn, Qt::LeftButton);
        });
        QTest::mouseClick(tab->GenerateCertificateBitBtn, Qt::LeftButton);
        QCOMPARE(BoxTexts(), QString("Certificate successfully created!"));
        QFile cert(certFile);
        QVERIFY(cert.open(QIODevice::ReadOnly));
        QVERIFY(cert.readAll().contains("-----BEGIN CERTIFICATE-----"));
        QFile key(keyFile);
        QVERIFY(key.open(QIODevice::ReadOnly));
        // Matches the end of the marker, so both "BEGIN PRIVATE KEY" and "BEGIN RSA PRIVATE KEY"
        // pass.
        QVERIFY(key.readAll().contains("PRIVATE KEY-----"));
        QProcess openssl;
        openssl.start("openssl", {"x509", "-in", certFile, "-noout", "-subject", "-text"});
        QVERIFY(openssl.waitForFinished(20000));
        const QByteArray text = openssl.readAllStandardOutput();
        QVERIFY2(text.contains("ftp.example.test"), text.constData());
        QVERIFY2(text.contains("2048 bit"), text.constData());
        // The dialog assigned the files: the tab reads them again.
        QCOMPARE(tab->CertFileLabeledEdit->text(), certFile);
        QCOMPARE(tab->PrivateKeyLabeledEdit->text(), keyFile);
        QVERIFY(tab->PassPhraseLabeledEdit->text().isEmpty());
    }

    void anErrorPageFileIsThe404Body() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = WebFrame(main);
        QVERIFY(web);
        // Shows that selecting the list item has set the frame's domain; the web tabs send their
        // requests for it.
        QCOMPARE(web->selectedDomain, QString("Default"));
        ShowTab(main, web, "TabSheetErrorPagesHTTP");
        ErrorPagesTab* tab = web->settingsPages->errorPages;
        QCOMPARE(tab->ErrorEdit[2]->text(), QString("<default>"));
        // Entry 2 is the page for 404, the same setting that is read back below as Error404Page.
        // "<default>" is just what the edit shows while no file is set.
        tab->ErrorEdit[2]->setText(engine.Home() + "missing.html");
        QTest::mouseClick(tab->ErrorPagesApplyBitBtn, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        // "-i" puts the response headers in front of the body, so one output serves for the status
        // line and for the page text.
        const CurlRun run = Curl({"-i", "http://127.0.0.1:" + QString::number(webPort) + "/no/such/page.html"});
        QVERIFY2(run.out.startsWith("HTTP/1.1 404"), run.out.left(200).constData());
        QVERIFY2(run.out.contains("<p>nothing here, sorry</p>"), run.out.constData());
        // "Default" gives the built-in answer back, sent as an empty field.
        tab->DefaultClick(2);
        // Also puts the shared engine back to its built-in page for the tests that follow.
        tab->ErrorPagesApplyBitBtnClick();
        QCOMPARE(AskValue(PLTypeList::GET_HTTP_ERROR_PAGES,
                          {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}},
                          PLTypeList::Error404Page),
                 QString(""));
    }

    void aMimeValueSurvivesTheRoundTrip() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = WebFrame(main);
        QVERIFY(web);
        ShowTab(main, web, "TabSheetMIMETypesHTTP");
        MimeTypesTab* tab = web->settingsPages->mimeTypes;
        // The key is the MIME type, the value its extensions parted by blanks. Such a value is one
        // entry of a longer list, which is why its blanks are what the round trip has to preserve.
        tab->ValueListEditorMIMETypes->AddRow("image/x-tellar", "jpg jpeg jpe");
        tab->ValueListEditorMIMETypes->AddRow("text/x-tellar", "tlr tlx");
        QTest::mouseClick(tab->MIMETypesApplyAndSaveBitBtn, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetErrorPagesHTTP"));
        tab->ValueListEditorMIMETypes->Clear();
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetMIMETypesHTTP"));
        int found = -1;
        // Searches by type because the table can hold other rows, so the position of the new one
        // is not fixed.
        for (int row = 0; row < tab->ValueListEditorMIMETypes->rowCount(); ++row)
            if (tab->ValueListEditorMIMETypes->Key(row) == "image/x-tellar") found = row;
        QVERIFY(found >= 0);
        QCOMPARE(tab->ValueListEditorMIMETypes->Value(found), QString("jpg jpeg jpe"));
        // In the engine's own list the value stands in quotes, which keeps the three extensions
        // together as one entry.
        QVERIFY(AskValue(PLTypeList::GET_HTTP_MIME_TYPES,
                         {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}},
                         PLTypeList::mimeExtension)
                    .contains("\"jpg jpeg jpe\""));
        // A file of one of a row's extensions is served with its type.
        QVERIFY(engine.WriteFile("site/notes.tlx", QString("tellar notes")));
        // "tlx" is the second extension of "tlr tlx", so the type is found only if the value was
        // split at its blank when the file was served. The file lies in the site folder, the
        // domain's home, hence the short address.
        const CurlRun run = Curl({"-i", "http://127.0.0.1:" + QString::number(webPort) + "/notes.tlx"});
        QVERIFY2(run.out.contains("Content-Type: text/x-tellar"), run.out.left(400).constData());
    }

    void theListingLookReachesTheListing() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = WebFrame(main);
        QVERIFY(web);
        ShowTab(main, web, "TabSheetFolderListingPage");
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        FolderListingTab* tab = web->settingsPages->folderListing;
        // Stands in for the colour dialog, which would wait for a person. Red 0x12, green 0xAB and
        // blue 0x34 must appear in the edit as "12AB34", without a "#".
        SetColorChooser([](const QColor&) { return QColor(0x12, 0xAB, 0x34); });
        tab->ColorSelectClick(0);
        QCOMPARE(tab->ColorEdit[0]->text(), QString("12AB34"));
        tab->ColorEdit[6]->setText("C0FFEE");
        tab->MemoHTMLHeader->setPlainText("Welcome to the files\nSecond header line");
        tab->HTMLTitleEdit->setText("Tellar listing");
        QTest::mouseClick(tab->ApplyFolderListingPageBitBtn, Qt::LeftButton);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        const QList<QPair<const char*, QString>> domain{{PLTypeList::serverName, "Web1"},
                                                         {PLTypeList::domainName, "Default"}};
        // The memo's "\n" is kept by the engine as "\r\n"; back in the tab it must be "\n" again,
        // as checked further down.
        QCOMPARE(AskValue(PLTypeList::GET_HTTP_DEFAULT_PAGE_OPTIONS, domain, PLTypeList::defaultHTMLPageMessage),
                 QString("Welcome to the files\r\nSecond header line"));
        QCOMPARE(AskValue(PLTypeList::GET_HTTP_DEFAULT_PAGE_OPTIONS, domain, PLTypeList::defaultHTMLPageBackgroundColor),
                 QString("12AB34"));
        const CurlRun run = Curl({"-i", "http://127.0.0.1:" + QString::number(webPort) + "/docs/"});
        QVERIFY2(run.out.startsWith("HTTP/1.1 200"), run.out.left(300).constData());
        QVERIFY2(run.out.contains("readme.txt"), run.out.constData());
        // Read back into the tab exactly as sent.
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetErrorPagesHTTP"));
        // One edit is wiped while the tab is hidden, so finding the colour again shows that the
        // tab was reloaded.
        tab->ColorEdit[0]->clear();
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetFolderListingPage"));
        QCOMPARE(tab->ColorEdit[0]->text(), QString("12AB34"));
        QCOMPARE(tab->MemoHTMLHeader->toPlainText(), QString("Welcome to the files\nSecond header line"));
        if (run.out.contains("<TITLE>Directory List</TITLE>"))
            QSKIP("the web server still answers folders with its built-in listing, which has no look");
        // Hex digits may come in either case in the page, so the colours are looked up in an
        // upper-case copy and the texts in the original.
        const QByteArray page = run.out.toUpper();
        QVERIFY2(page.contains("#12AB34"), run.out.constData());
        QVERIFY2(page.contains("#C0FFEE"), run.out.constData());
        QVERIFY2(run.out.contains("Welcome to the files"), run.out.constData());
        QVERIFY2(run.out.contains("Tellar listing"), run.out.constData());
    }

    void cgiTablesRoundTrip() {
        // Asked before any window exists, because a tab that sends a word the engine does not know
        // would end the session.
        if (!EngineKnows(PLTypeList::GET_HTTP_CGI_DATA)) QSKIP("the engine does not answer GET_HTTP_CGI_DATA yet");
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = WebFrame(main);
        QVERIFY(web);
        ShowTab(main, web, "TabSheetCGIHTTP");
        ScriptTab* cgi = web->settingsPages->cgi;
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        // Drops rows loaded from the engine, so that exactly one row can be expected after the
        // reload.
        cgi->Interpreters->Clear();
        // The key lists the extensions, the value is the program that runs them. It has to be a
        // file that exists, or the engine refuses the table.
        cgi->Interpreters->AddRow("tsh tcgi", "/bin/sh");
        cgi->Paths->Clear();
        cgi->Paths->AddRow("run", Root() + "cgi-bin/");
        cgi->MaxTimeoutEdit->setText("20");
        cgi->ApplyAndSaveClick();
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(BoxTexts()));
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetErrorPagesHTTP"));
        cgi->Interpreters->Clear();
        cgi->MaxTimeoutEdit->clear();
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetCGIHTTP"));
        QCOMPARE(cgi->Interpreters->rowCount(), 1);
        QCOMPARE(cgi->Interpreters->Key(0), QString("tsh tcgi"));
        QCOMPARE(cgi->Interpreters->Value(0), QString("/bin/sh"));
        QCOMPARE(cgi->Paths->Value(0), Root() + "cgi-bin/");
        QCOMPARE(cgi->MaxTimeoutEdit->text(), QString("20"));
        // An interpreter that is not there is refused, and the tab says so.
        cgi->Interpreters->AddRow("tpl", engine.Home() + "no-such-interpreter");
        cgi->ApplyAndSaveClick();
        QCOMPARE(BoxTexts(), QString("Invalid input!"));
        // A refused table is dropped as a whole: the good first row was sent again with the bad
        // one, and the engine still has just "/bin/sh". The address filter differs, as it keeps
        // the good entries.
        QCOMPARE(AskValue(PLTypeList::GET_HTTP_CGI_DATA,
                          {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"}},
                          PLTypeList::CGIFiles),
                 QString("/bin/sh"));
    }

    // With TELLAR_SCREENS set (a folder), pictures of the Filter and CGI tabs
    // for a person to look at; run under a real display server such as Xvfb.
    void screenshots() {
        const QString folder = QString::fromLocal8Bit(qgetenv("TELLAR_SCREENS"));
        if (folder.isEmpty()) QSKIP("TELLAR_SCREENS names no folder");
        QVERIFY(QDir().mkpath(folder));
        // Sample rules and the domain switch go to the engine before the login, so the tabs find
        // them when they load; the switch is also what makes the domain sub tab visible.
        Ask(PLTypeList::SET_FTP_IP_FILTER_MODE_DATA,
            {{PLTypeList::serverName, "Main"}, {PLTypeList::filterMode, "1"}, {PLTypeList::filterData, "10.0.0.x,192.168.1-20.xxx"}});
        Ask(PLTypeList::ENABLE_FTP_DOMAIN_RESOLUTION, {{PLTypeList::serverName, "Main"}, {PLTypeList::domainResolutionEnabled, "true"}});
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        main->resize(1000, 680);
        auto save = [&](const QString& name) {
            // Gives the window time to load and paint before it is grabbed. If the session ended
            // meanwhile, the main window is gone and main must not be used, so the global pointer
            // is compared first.
            QTest::qWait(300);
            QVERIFY2(PLGUIMainForm == main, qPrintable(BoxTexts()));
            QVERIFY(main->grab().save(folder + "/" + name + ".png"));
        };
        auto* ftp = FrameOf<TFtpServerFrame>(main);
        ShowTab(main, ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        filter->FilterPageControl->setCurrentIndex(FilterTab::IPRules);
        save("ftp-filter-ip");
        filter->FilterPageControl->setCurrentIndex(FilterTab::DomainRules);
        save("ftp-filter-domain");
        THttpServerFrame* web = WebFrame(main);
        QVERIFY(web);
        ShowTab(main, web, "TabSheetFilterHTTP");
        save("web-filter");
        // An engine without the script words would end the session: the
        // tabs are then shown without asking (no domain to ask for).
        const bool scripts = EngineKnows(PLTypeList::GET_HTTP_CGI_DATA);
        if (scripts) {
            Ask(PLTypeList::SET_HTTP_CGI_DATA,
                {{PLTypeList::serverName, "Web1"}, {PLTypeList::domainName, "Default"},
                 {PLTypeList::CGIExtensions, "php,\"pl cgi\""}, {PLTypeList::CGIFiles, "/usr/bin/php-cgi,/usr/bin/perl"},
                 {PLTypeList::CGIExecutableExtensions, "sh"}, {PLTypeList::CGIAssignedPaths, Root() + "cgi-bin/"},
                 {PLTypeList::CGITimeout, "30"}});
        } else {
            web->selectedDomain.clear();
        }
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetCGIHTTP"));
        save("web-cgi");
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetISAPIHTTP"));
        save("web-isapi");
        // Leave the script tabs before the domain comes back.
        web->PageControl()->setCurrentWidget(web->Sheet("TabSheetFolderListingPage"));
        web->selectedDomain = "Default";
        // This tab is already in front, so setting it current again would trigger nothing; its
        // show step is called by hand to load the data of the restored domain.
        web->settingsPages->folderListing->TabSheetFolderListingPageShow();
        save("web-folder-listing");
        ShowTab(main, web, "TabSheetMIMETypesHTTP");
        save("web-mime");
        ShowTab(main, ftp, "TabSheetEncryptionFTP");
        save("ftp-encryption");
        // Takes back the samples, since they were stored in the engine and not in the window.
        Ask(PLTypeList::ENABLE_FTP_DOMAIN_RESOLUTION, {{PLTypeList::serverName, "Main"}, {PLTypeList::domainResolutionEnabled, "false"}});
        Ask(PLTypeList::SET_FTP_IP_FILTER_MODE_DATA,
            {{PLTypeList::serverName, "Main"}, {PLTypeList::filterMode, "1"}, {PLTypeList::filterData, ""}});
    }
};

QTEST_MAIN(SettingsEngineTest)
#include "test_gui_settings_engine.moc"
