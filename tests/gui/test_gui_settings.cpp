// The settings tabs of both server frames (filters, messages, MODE Z,
// encryption with the certificate dialog, default and error pages, MIME and
// gzip tables, CGI and ISAPI, folder listing look) against a scripted
// endpoint on loopback, offscreen: what each sends and how it shows replies.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "GuiTestSupport.h"
#include "common/AdminMessages.h"
#include "common/PLData.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/CertificateForm.h"
#include "gui/server/EncryptionTab.h"
#include "gui/server/FilterTab.h"
#include "gui/web/FolderListingTab.h"
#include "gui/ftp/FtpMessagesTabs.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/web/ScriptTabs.h"
#include "gui/server/SettingsPages.h"
#include "gui/admin/SuperAdminPage.h"
#include "gui/widgets/ValueListEditor.h"
#include "gui/web/WebContentTypesTabs.h"
#include "gui/web/WebPagesTabs.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

using Fields = ReplyFields;

// Each slot follows one pattern: fill `replies` with what the endpoint answers per request word,
// log in, open a tab, then act on its widgets. The outcome is checked from two sides, the widgets
// for what a reply produced and `words` with `requestBodies` for what was sent. `Record()` starts
// a fresh record, so index 0 in `Sent` means the first request after it. Message boxes do not
// block; they collect in `boxes`.
class SettingsTabsTest : public QObject, ScriptedEngineFixture {
    Q_OBJECT
private:
    // The recorded requests, read as the engine reads them.
    QList<PLData> Requests() const {
        // The bodies are parsed again on each call, so the result is a snapshot in sending order
        // and its indexes match those of `words`. Call it after the action under test, not before.
        QList<PLData> requests;
        for (const QByteArray& body : requestBodies) requests << ReadRequestDocument(body.toStdString()).message;
        return requests;
    }
    // `at()` requires a valid index, so most tests compare `words` first, which stops the test
    // before a missing request can be read here. Where the absence of a field matters, the tests
    // ask `HasField` instead of comparing with an empty text.
    QString Sent(int index, const char* field) const {
        return QString::fromStdString(Requests().at(index).GetValue(field));
    }

    // The page number is tied to the order of the main form's pages. If that order changes, the
    // cast gives null, and the tests use the result without checking it.
    TFtpServerFrame* Ftp(TPLGUIMainForm* main) { return qobject_cast<TFtpServerFrame*>(main->PageFrame(3)); }
    // The web tabs read and write per domain and stay silent while none is selected, so a test
    // that forgot the domain would see no requests at all. "Default" is filled in only when the
    // selection is empty, which keeps a domain that is already chosen.
    THttpServerFrame* Web(TPLGUIMainForm* main) {
        auto* web = qobject_cast<THttpServerFrame*>(main->PageFrame(4));
        if (web && web->selectedDomain.isEmpty()) web->selectedDomain = "Default";
        return web;
    }
    // Changing the current page is what makes a tab read its settings, so callers can compare
    // `words` directly afterwards. The reply has to be in `replies` before this call.
    void ShowTab(ServerFrame* frame, const char* sheet) {
        frame->PageControl()->setCurrentWidget(frame->Sheet(sheet));
    }

private slots:
    // Runs before each test and before each data row, so a row never inherits a session or replies
    // from the one before it. The two flags are statics of the main form that would otherwise
    // carry over between tests.
    void init() {
        QVERIFY(SetUpSession());
        // Has to be on disk before a test calls `LogIn()`, which brings up the main form.
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\n");
        replies["GET_HTTP_DOMAIN_LIST"] = {{"domainList", "Default,other.test"}};
        TPLGUIMainForm::ipQuestionPending = true;
        TPLGUIMainForm::ipRetry = false;
    }
    // The choosers are process-wide hooks, and one test installs a lambda that refers to a local
    // variable. A failing `QCOMPARE` leaves the test function at once, so the hooks are reset
    // here, where it happens after a failure too, and not at the end of the tests.
    void cleanup() {
        SetRemotePathChooser({});
        SetColorChooser({});
        TearDownSession();
    }

    // `shown` is the sub tab expected in front: 0 for IP rules, 1 for host names, 2 for countries.
    // With both switches on the country tab wins, hence 2. The reply "TRUE" in capitals checks
    // that the switch is read without regard to case.
    void filterSubTabsFollowTheSwitches_data() {
        QTest::addColumn<QString>("domainOn");
        QTest::addColumn<QString>("countryOn");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("read");
        QTest::newRow("both off") << "false" << "false" << 0 << "GET_FTP_IP_FILTER_MODE_DATA";
        QTest::newRow("host names on") << "TRUE" << "false" << 1 << "GET_FTP_DOMAIN_FILTER_MODE_DATA";
        QTest::newRow("both on") << "true" << "true" << 2 << "GET_FTP_COUNTRY_FILTER_MODE_DATA";
    }
    void filterSubTabsFollowTheSwitches() {
        QFETCH(QString, domainOn);
        QFETCH(QString, countryOn);
        QFETCH(int, shown);
        QFETCH(QString, read);
        replies["FTP_DOMAIN_FILTER_ENABLED"] = {{"result", domainOn}};
        replies["FTP_COUNTRY_FILTER_ENABLED"] = {{"result", countryOn}};
        // Only the word expected for this row gets list data. If the tab read a different sub tab,
        // the list checks below would fail as well as the comparison of `words`.
        replies[read] = {{"filterMode", "0"}, {"filterData", "a,\"b c\""}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        // Both switches are asked before any list is read, because their answers decide which sub
        // tab is shown. Just that one sub tab loads its data; the others wait until they are
        // shown.
        QCOMPARE(words, QStringList({"FTP_DOMAIN_FILTER_ENABLED", "FTP_COUNTRY_FILTER_ENABLED", read}));
        QCOMPARE(filter->FilterPageControl->currentIndex(), shown);
        QVERIFY(filter->FilterPageControl->isTabVisible(0));
        QCOMPARE(filter->FilterPageControl->isTabVisible(1), domainOn.toLower() == "true");
        QCOMPARE(filter->FilterPageControl->isTabVisible(2), countryOn.toLower() == "true");
        QListWidget* list = filter->sheets[shown].list;
        // The comma text `a,"b c"` holds two entries: the quotes keep the blank inside the second
        // one and are gone from the list.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QString("b c"));
        QCOMPARE(filter->sheets[shown].mode->currentIndex(), 0);
    }

    // Starts with host names on and countries off, so sub tab 1 is in front. Unticking the box
    // hides the very page the user is looking at, and the tab has to move to IP rules and load
    // them, which it had not done so far.
    void switchingOffTheShownSubTabShowsAnother() {
        replies["FTP_DOMAIN_FILTER_ENABLED"] = {{"result", "true"}};
        replies["FTP_COUNTRY_FILTER_ENABLED"] = {{"result", "false"}};
        replies["GET_FTP_IP_FILTER_MODE_DATA"] = {{"filterMode", "x"}, {"filterData", "10.0.0.x"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        QCOMPARE(filter->FilterPageControl->currentIndex(), 1);
        Record();
        QTest::mouseClick(filter->DomainResolutionCheckBox, Qt::LeftButton);
        // The order counts: the switch is sent first, and the read for the newly shown sub tab
        // follows. The box was ticked by the reply "true", so one click sends "false".
        QCOMPARE(words, QStringList({"ENABLE_FTP_DOMAIN_RESOLUTION", "GET_FTP_IP_FILTER_MODE_DATA"}));
        QCOMPARE(Sent(0, "domainResolutionEnabled"), QString("false"));
        QVERIFY(!filter->FilterPageControl->isTabVisible(1));
        QCOMPARE(filter->FilterPageControl->currentIndex(), 0);
        QCOMPARE(filter->sheets[0].list->item(0)->text(), QString("10.0.0.x"));
        // A mode that is no number selects the first choice.
        QCOMPARE(filter->sheets[0].mode->currentIndex(), 0);
    }

    // A domain is selected by `Web()`, yet the filter requests must leave it out, since these
    // rules belong to the server as a whole. With just the country switch on, sub tab 2 comes up
    // directly although host names are off.
    void webFilterRequestsNameTheServerOnly() {
        replies["HTTP_DOMAIN_FILTER_ENABLED"] = {{"result", "false"}};
        replies["HTTP_COUNTRY_FILTER_ENABLED"] = {{"result", "true"}};
        replies["GET_HTTP_COUNTRY_FILTER_MODE_DATA"] = {{"filterMode", "1"}, {"filterData", "France"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        ShowTab(web, "TabSheetFilterHTTP");
        FilterTab* filter = web->settingsPages->filter;
        QCOMPARE(filter->sheets[2].list->objectName(), QString("HTTPCountryListBox"));
        QCOMPARE(filter->CountryFilterComboBox->count(), 244);
        QCOMPARE(filter->CountryFilterComboBox->currentText(), QString("LAN Subnet"));
        QCOMPARE(filter->CountryResolutionCheckBox->text(), QString("Country filter"));
        // A country already listed (in any case) is not sent again.
        Record();
        filter->CountryFilterComboBox->setCurrentText("france");
        filter->CountryFilterComboBox->setCurrentIndex(filter->CountryFilterComboBox->findText("France"));
        filter->AddCountryButtonClick();
        QVERIFY(words.isEmpty());
        filter->CountryFilterComboBox->setCurrentIndex(filter->CountryFilterComboBox->findText("Japan"));
        filter->AddCountryButtonClick();
        // The reply set mode 1, so changing it to 0 shows that the saved value comes from the
        // control and not from what was loaded.
        filter->sheets[2].mode->setCurrentIndex(0);
        QTest::mouseClick(filter->sheets[2].save, Qt::LeftButton);
        QCOMPARE(words, QStringList({"ADD_HTTP_FILTER_COUNTRY", "SET_HTTP_COUNTRY_FILTER_MODE_DATA"}));
        QCOMPARE(Sent(0, "countryName"), QString("Japan"));
        QCOMPARE(Sent(1, "filterMode"), QString("0"));
        // "France" came with the reply and "Japan" was put in the list by the add, without reading
        // the list again. Saving sends the complete list, not just the change.
        QCOMPARE(Sent(1, "filterData"), QString("France,Japan"));
        for (const PLData& request : Requests()) QVERIFY(!request.HasField(PLTypeList::domainName));
        QCOMPARE(Sent(0, "serverName"), QString("web"));
    }

    void ipRulesGoThroughTheEnginesTest() {
        replies["FTP_DOMAIN_FILTER_ENABLED"] = {{"result", "false"}};
        replies["FTP_COUNTRY_FILTER_ENABLED"] = {{"result", "false"}};
        replies["GET_FTP_IP_FILTER_MODE_DATA"] = {{"filterMode", "1"}, {"filterData", ""}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        // The input refuses letters other than x and X.
        filter->IPFilterEdit->setFocus();
        // The keys arrive one at a time, so the letters a and b are dropped and the rest closes
        // up: "1a9b2.1x-X." becomes "192.1x-X.". The filter checks characters only; whether the
        // rule makes sense is left to the engine.
        QTest::keyClicks(filter->IPFilterEdit, "1a9b2.1x-X.");
        QCOMPARE(filter->IPFilterEdit->text(), QString("192.1x-X."));
        // A rule the engine refuses: the box, the input emptied, nothing listed.
        replies["ADD_FTP_FILTER_IP"] = {{"result", "false"}};
        Record();
        QTest::mouseClick(filter->sheets[0].add, Qt::LeftButton);
        QCOMPARE(words, QStringList({"ADD_FTP_FILTER_IP"}));
        QCOMPARE(Sent(0, "ip"), QString("192.1x-X."));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Invalid IP address/rule entered."));
        QVERIFY(filter->IPFilterEdit->text().isEmpty());
        QCOMPARE(filter->sheets[0].list->count(), 0);
        // Accepted rules are appended, also a repeat; a range as long as the help's example fits.
        replies["ADD_FTP_FILTER_IP"] = {{"result", "true"}};
        filter->IPFilterEdit->setText("123.251.12x-14x.xxx");
        // `setText` would cut the text at the edit's maximum length, so reading back the 19
        // characters unchanged proves that the limit leaves room for them.
        QCOMPARE(filter->IPFilterEdit->text(), QString("123.251.12x-14x.xxx"));
        filter->AddIPBitBtnClick();
        // The second call needs no new text because an accepted rule stays in the input, unlike a
        // refused one, which is cleared. Both copies end up in the list.
        filter->AddIPBitBtnClick();
        QCOMPARE(filter->sheets[0].list->count(), 2);
        // Saving: entries that fail the engine's test are named and leave the list.
        filter->sheets[0].list->addItem("1.2.3");
        // These two entries go straight into the list, past the add button and its question to the
        // engine, so that saving meets bad rules.
        filter->sheets[0].list->addItem("10.0.0.300");
        // The reply names just 1.2.3, while the box and the removal below also cover 10.0.0.300.
        // The tab therefore does not depend on the reply alone to find bad entries.
        replies["SET_FTP_IP_FILTER_MODE_DATA"] = {{"result", "true"}, {"filterData", "1.2.3"}};
        boxes->boxes.clear();
        Record();
        filter->SaveIPFilter();
        QCOMPARE(words, QStringList({"SET_FTP_IP_FILTER_MODE_DATA"}));
        QCOMPARE(Sent(0, "filterMode"), QString("1"));
        // The request still carries the four entries, bad ones included, because the list is
        // cleaned up as part of the save and not before sending. Afterwards the two copies of the
        // good rule remain.
        QCOMPARE(Sent(0, "filterData"), QString("123.251.12x-14x.xxx,123.251.12x-14x.xxx,1.2.3,10.0.0.300"));
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].text.contains("1.2.3"));
        QVERIFY(boxes->boxes[0].text.contains("10.0.0.300"));
        QCOMPARE(filter->sheets[0].list->count(), 2);
        // Deleting is local; an empty list is saved as an empty text.
        filter->DeleteAll(FilterTab::IPRules);
        Record();
        filter->SaveIPFilter();
        QCOMPARE(Sent(0, "filterData"), QString(""));
    }

    // Unlike IP rules, host name rules are compared with the list before anything is sent,
    // ignoring case: "*.example.COM" matches the loaded "*.Example.com" and causes no request. A
    // new rule is sent and then appended, so deleting row 0 leaves "*.tellar.*" alone.
    void hostNameRulesAreNotRepeated() {
        replies["FTP_DOMAIN_FILTER_ENABLED"] = {{"result", "true"}};
        replies["FTP_COUNTRY_FILTER_ENABLED"] = {{"result", "false"}};
        replies["GET_FTP_DOMAIN_FILTER_MODE_DATA"] = {{"filterMode", "1"}, {"filterData", "*.Example.com"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetFilterFTP");
        FilterTab* filter = ftp->settingsPages->filter;
        Record();
        filter->DomainFilterEdit->setText("*.example.COM");
        filter->AddDomainFilterButtonClick();
        QVERIFY(words.isEmpty());
        filter->DomainFilterEdit->setText("*.tellar.*");
        filter->AddDomainFilterButtonClick();
        QCOMPARE(words, QStringList({"ADD_FTP_FILTER_DOMAIN"}));
        QCOMPARE(Sent(0, "filterData"), QString("*.tellar.*"));
        filter->sheets[1].list->setCurrentRow(0);
        filter->DeleteSelected(FilterTab::DomainRules);
        QCOMPARE(filter->sheets[1].list->count(), 1);
        QCOMPARE(filter->sheets[1].list->item(0)->text(), QString("*.tellar.*"));
    }

    // The banner is a single line and travels as plain text, so "Hello there" needs no quotes. The
    // login message is a list of lines: `"line one",two` becomes two lines in the memo, and saving
    // quotes a line again when it contains a blank.
    void messagesTravelAsCommaText() {
        replies["GET_FTP_MESSAGES"] = {{"customBanner", "Hello there"},
                                       {"loginMessage", "\"line one\",two"},
                                       {"goodbyeMessage", "Bye"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetMessagesFTP");
        FtpMessagesTab* tab = ftp->settingsPages->messages;
        QCOMPARE(tab->BannerEdit->text(), QString("Hello there"));
        QCOMPARE(tab->AfterLoginMemo->toPlainText(), QString("line one\ntwo"));
        tab->AfterLoginMemo->setPlainText("first line\nsecond");
        Record();
        QTest::mouseClick(tab->ApplyAndSaveMessagesBitBtn, Qt::LeftButton);
        QCOMPARE(words, QStringList({"SET_FTP_MESSAGES"}));
        QCOMPARE(Sent(0, "loginMessage"), QString("\"first line\",second"));
        QCOMPARE(Sent(0, "goodbyeMessage"), QString("Bye"));
        tab->AfterLoginMemo->clear();
        Record();
        tab->ApplyAndSaveMessagesBitBtnClick();
        // A memo without lines gives an empty text, not a quoted empty entry. The MODE Z table
        // below behaves differently, because it keeps one blank row.
        QCOMPARE(Sent(0, "loginMessage"), QString(""));
    }

    // Extensions and levels are two parallel lists joined by position. Here three groups meet two
    // levels, so "txt log" gets 7, html gets 5, and zip has no partner and is dropped.
    void modeZTableRowsAndFactors() {
        replies["GET_FTP_COMPRESSION_TYPES"] = {{"compressionExtensions", "\"txt log\",html,zip"},
                                                {"compressionLevels", "7,5"},
                                                {"modeZEnabled", "TRUE"},
                                                {"modeZDisabledForLAN", "false"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetCompressionFTP");
        FtpCompressionTab* tab = ftp->settingsPages->modeZ;
        QVERIFY(tab->EnableModeZCheckBox->isChecked());
        QVERIFY(!tab->DisableModeZForLANCheckBox->isChecked());
        // Only complete pairs become rows.
        QCOMPARE(tab->ValueListEditorCompression->rowCount(), 2);
        QCOMPARE(tab->ValueListEditorCompression->Key(0), QString("txt log"));
        // A level that is not a number is saved as 0, not refused and not left out; leaving it out
        // would shift the later levels to the wrong extensions. With the added row the levels are
        // 7, 0, 2.
        tab->ValueListEditorCompression->item(1, 1)->setText("lots");
        tab->ValueListEditorCompression->AddRow("txt", "2");
        Record();
        tab->ApplySaveCompressionBitBtnClick();
        QCOMPARE(Sent(0, "compressionExtensions"), QString("\"txt log\",html,txt"));
        QCOMPARE(Sent(0, "compressionLevels"), QString("7,0,2"));
        QCOMPARE(Sent(0, "modeZEnabled"), QString("true"));
        QCOMPARE(Sent(0, "modeZDisabledForLAN"), QString("false"));
        // An empty table still has its blank row and is saved as one empty pair.
        tab->ValueListEditorCompression->Clear();
        QCOMPARE(tab->ValueListEditorCompression->rowCount(), 1);
        Record();
        tab->ApplySaveCompressionBitBtnClick();
        // The quoted empty entry keeps the list at a length of one, matching the single level 0.
        // An empty text would mean no entries and the two lists would no longer pair up.
        QCOMPARE(Sent(0, "compressionExtensions"), QString("\"\""));
        QCOMPARE(Sent(0, "compressionLevels"), QString("0"));
    }

    // The table never drops below one row, so there is always a cell to type in. The keys are sent
    // straight to a table of its own, with no session or frame around it.
    void valueTableKeys() {
        ValueListEditor table(nullptr, "t", "Key", "Value");
        table.show();
        QCOMPARE(table.rowCount(), 1);
        table.item(0, 0)->setText("a");
        table.setCurrentCell(0, 0);
        // Down on the last row appends a row and moves into it: one row becomes two, and row 1 is
        // current.
        QTest::keyClick(&table, Qt::Key_Down);
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.currentRow(), 1);
        // Insert adds a row while the current row number stays 1, so the count goes from 2 to 3.
        QTest::keyClick(&table, Qt::Key_Insert);
        QCOMPARE(table.rowCount(), 3);
        QCOMPARE(table.currentRow(), 1);
        // Three deletions for three rows: the first two bring the count to 1, and the third leaves
        // a single row with an empty key instead of removing it.
        QTest::keyClick(&table, Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(&table, Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(&table, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(table.rowCount(), 1);
        QVERIFY(table.Key(0).isEmpty());
    }

    // The reply deliberately contains a pass phrase, which an engine could send by mistake, and
    // the edit must stay empty all the same. The pass phrase therefore moves in one direction,
    // from the user to the engine.
    void passPhrasesAreNeverShown() {
        replies["GET_FTP_ENCRYPTION_SETTINGS"] = {{"certFile", "/etc/t/cert.pem"},
                                                  {"privateKey", "/etc/t/key.pem"},
                                                  {"passphrase", "leaked"},
                                                  {"sslEnabled", "True"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        TFtpServerFrame* ftp = Ftp(main);
        ShowTab(ftp, "TabSheetEncryptionFTP");
        EncryptionTab* tab = ftp->settingsPages->encryption;
        QCOMPARE(tab->CertFileLabeledEdit->text(), QString("/etc/t/cert.pem"));
        QVERIFY(tab->PassPhraseLabeledEdit->text().isEmpty());
        QCOMPARE(tab->PassPhraseLabeledEdit->echoMode(), QLineEdit::Password);
        QVERIFY(tab->EnableSSLCheckBox->isChecked());
        // A browse result shorter than 3 characters changes nothing.
        SetRemotePathChooser([](bool fileMode, bool) { return fileMode ? QString("/a") : QString(); });
        tab->CertFileBrowseBitBtnClick();
        QCOMPARE(tab->CertFileLabeledEdit->text(), QString("/etc/t/cert.pem"));
        SetRemotePathChooser([](bool, bool) { return QString("/srv/new.pem"); });
        tab->PrivateKeyBrowseBitBtnClick();
        QCOMPARE(tab->PrivateKeyLabeledEdit->text(), QString("/srv/new.pem"));
        Record();
        tab->ApplyAndSaveEncryptionBitBtnClick();
        QCOMPARE(words, QStringList({"SET_FTP_ENCRYPTION_SETTINGS"}));
        // The untouched edit is sent as an empty text. The value "leaked" from the reply must not
        // come back here either, which would show that the tab had kept it somewhere.
        QCOMPARE(Sent(0, "passphrase"), QString(""));
        QCOMPARE(Sent(0, "privateKey"), QString("/srv/new.pem"));
        QCOMPARE(Sent(0, "sslEnabled"), QString("true"));
        tab->PassPhraseLabeledEdit->setText("new secret");
        Record();
        tab->ApplyAndSaveEncryptionBitBtnClick();
        QCOMPARE(Sent(0, "passphrase"), QString("new secret"));
        // Applying clears the edit, so a typed pass phrase goes out once and a later Apply does
        // not send it again.
        QVERIFY(tab->PassPhraseLabeledEdit->text().isEmpty());
    }

    // The form is shown without `exec()`, so the test keeps control and can press Create itself
    // and then look at the dialog. Its last argument decides the request: with "web" it asks for a
    // certificate for that server, with an empty name for the administration server.
    void certificateDialogAsksTheEngine() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        replies["CREATE_HTTPS_CERTIFICATE"] = {{"result", "false"}, {"errorMessage", "Failed to open output file: /x"}};
        TCertificateForm form(nullptr, TheAdminClient(), false, "web");
        QVERIFY(form.RadioButton2048->isChecked());
        QCOMPARE(form.KeySizeText(), QString("2048"));
        form.RadioButton4096->setChecked(true);
        form.CommonNameEdit->setText("www.example.test");
        form.CertFileEdit->setText("/x/cert.pem");
        form.show();
        form.CreateBitBtnClick();
        QCOMPARE(words, QStringList({"CREATE_HTTPS_CERTIFICATE"}));
        QCOMPARE(Sent(0, "keySize"), QString("4096"));
        QCOMPARE(Sent(0, "serverName"), QString("web"));
        QCOMPARE(Sent(0, "assignCertToServer"), QString("false"));
        QCOMPARE(Sent(0, "state"), QString(""));
        // After a failure the engine's own message is shown unchanged and the dialog stays open
        // with its entries, so the user can correct one field and try again.
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Failed to open output file: /x"));
        QVERIFY(form.isVisible());
        QCOMPARE(form.CommonNameEdit->text(), QString("www.example.test"));
        // Without a server name: the administration server's word, no serverName.
        TCertificateForm admin(nullptr, TheAdminClient(), false, "");
        admin.show();
        Record();
        admin.CreateBitBtnClick();
        QCOMPARE(words, QStringList({"CREATE_ADMIN_CERTIFICATE"}));
        QVERIFY(!Requests()[0].HasField(PLTypeList::serverName));
        // The failure scripted above belongs to the other request word, so this one succeeds.
        // Success closes the dialog with `Accepted`, which the settings tabs' caller can rely on
        // to return.
        QCOMPARE(boxes->boxes.last().text, QString("Certificate successfully created!"));
        QCOMPARE(admin.result(), int(QDialog::Accepted));
    }

    // The button opens a modal dialog and does not return until it closes. The tab is never shown
    // here, so the one recorded read can come only from the button, and it happens even though the
    // dialog is rejected.
    void generateCertificateReadsTheSettingsAgain() {
        replies["GET_HTTP_ENCRYPTION_SETTINGS"] = {{"certFile", "/c.pem"}, {"acceptedHosts", "a;b"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        EncryptionTab* tab = web->settingsPages->encryption;
        // Queued before the click because the dialog's own event loop is what runs it. Without
        // this, nothing would close the dialog and the test would hang in the call below.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<TCertificateForm*>(ProgramDialogs().certificateDialog);
            if (dialog) dialog->reject();
        });
        tab->GenerateCertificateBitBtnClick();
        QCOMPARE(words, QStringList({"GET_HTTP_ENCRYPTION_SETTINGS"}));
        QVERIFY(!Requests()[0].HasField(PLTypeList::domainName));
        QCOMPARE(tab->AcceptedHostsLabeledEdit->text(), QString("a;b"));
        // The shared pointer must be null again once the dialog is gone, or later code would reach
        // a dead dialog through it.
        QVERIFY(ProgramDialogs().certificateDialog == nullptr);
    }

    void theSuperAdminPageOffersTheAdministrationCertificate() {
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        bool forTheAdministrationServer = false;
        // The result is carried out in a flag because a `QVERIFY` inside the lambda would leave
        // only the lambda. If the dialog does not appear the flag stays false. `Record()` runs
        // with the dialog already open, so earlier requests do not count.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TCertificateForm*>(ProgramDialogs().certificateDialog);
            if (!dialog) return;
            Record();
            dialog->CreateBitBtnClick();
            forTheAdministrationServer = words == QStringList({"CREATE_ADMIN_CERTIFICATE"});
        });
        main->superAdminPage->GenerateCertificateBitBtnClick();
        QVERIFY(forTheAdministrationServer);
        // A successful Create closes the dialog, which lets the click return after reading the
        // settings again. Both words are in one record because the lambda cleared it just before
        // Create.
        QCOMPARE(words, QStringList({"CREATE_ADMIN_CERTIFICATE", "GET_ADMIN_ENCRYPTION_SETTINGS"}));
    }

    // Page names are checked before they enter the list: "a?b.html" and an empty name each raise a
    // box and add nothing, so the count goes from 2 straight to 3 with "home.htm". The edits reach
    // the engine only with the Set button.
    void defaultAndErrorPages() {
        replies["GET_HTTP_DEFAULT_PAGES"] = {{"defaultPages", "index.html,start.htm"}};
        replies["GET_HTTP_ERROR_PAGES"] = {{"Error401Page", ""}, {"Error403Page", "/p/403.html"},
                                           {"Error404Page", ""}, {"Error500Page", ""}, {"Error501Page", ""}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        ShowTab(web, "TabSheetDefaultPagesHTTP");
        DefaultPagesTab* pages = web->settingsPages->defaultPages;
        QCOMPARE(pages->ListBoxDefaultPages->count(), 2);
        QCOMPARE(Sent(0, "domainName"), QString("Default"));
        pages->DefaultPagesEdit->setText("a?b.html");
        pages->AddDefaultPageBitBtnClick();
        QCOMPARE(boxes->boxes.last().text,
                 QString("File names cannot contain some of the characters you have entered."));
        pages->DefaultPagesEdit->setText("");
        pages->AddDefaultPageBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 2);
        pages->DefaultPagesEdit->setText("home.htm");
        pages->DefaultPagesEdit->setFocus();
        QTest::keyClick(pages->DefaultPagesEdit, Qt::Key_Return);
        QCOMPARE(pages->ListBoxDefaultPages->count(), 3);
        QCOMPARE(pages->DefaultPagesEdit->text(), QString("home.htm"));
        // "home.htm" is at row 2 and moves up one place, between the two loaded names. The second
        // press, on row 0, has nowhere to go and must leave the order as it is.
        pages->ListBoxDefaultPages->setCurrentRow(2);
        pages->UpBitBtnClick();
        pages->ListBoxDefaultPages->setCurrentRow(0);
        pages->UpBitBtnClick();
        Record();
        pages->SetDefaultPagesBitBtnClick();
        QCOMPARE(Sent(0, "defaultPages"), QString("index.html,home.htm,start.htm"));

        ShowTab(web, "TabSheetErrorPagesHTTP");
        ErrorPagesTab* errors = web->settingsPages->errorPages;
        // The edits follow the order 401, 403, 404, 500, 501. An empty page for 401 is displayed
        // as "<default>", while the empty 501 stays blank.
        QCOMPARE(errors->ErrorEdit[0]->text(), QString("<default>"));
        QCOMPARE(errors->ErrorEdit[1]->text(), QString("/p/403.html"));
        QCOMPARE(errors->ErrorEdit[4]->text(), QString(""));
        // Only the exact text "<default>" is turned back into an empty value on saving. In
        // capitals it is an ordinary entry and goes out as typed. `DefaultClick(1)` replaces the
        // 403 page with the default, so that field is sent empty.
        errors->ErrorEdit[2]->setText("<DEFAULT>");
        errors->DefaultClick(1);
        Record();
        errors->ErrorPagesApplyBitBtnClick();
        QCOMPARE(Sent(0, "Error401Page"), QString(""));
        QCOMPARE(Sent(0, "Error403Page"), QString(""));
        QCOMPARE(Sent(0, "Error404Page"), QString("<DEFAULT>"));
        QCOMPARE(Sent(0, "Error501Page"), QString(""));
    }

    // In the MIME table the content type is the key and the extensions are the value, the reverse
    // of the MODE Z table. Keys may repeat: the second "image/jpeg" row is sent as a pair of its
    // own and is not merged with the first.
    void mimeAndGzipTables() {
        replies["GET_HTTP_MIME_TYPES"] = {{"mimeExtension", "\"jpg jpeg jpe\",txt"},
                                          {"mimeContentTypes", "image/jpeg,text/plain"}};
        replies["GET_HTTP_COMPRESSION_TYPES"] = {{"compressionExtensions", "txt"}, {"compressionLevels", "9"},
                                                 {"compressionMaxSize", "12"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        ShowTab(web, "TabSheetMIMETypesHTTP");
        MimeTypesTab* mime = web->settingsPages->mimeTypes;
        QCOMPARE(mime->ValueListEditorMIMETypes->Key(0), QString("image/jpeg"));
        QCOMPARE(mime->ValueListEditorMIMETypes->Value(0), QString("jpg jpeg jpe"));
        mime->ValueListEditorMIMETypes->AddRow("image/jpeg", "jfif");
        Record();
        mime->MIMETypesApplyAndSaveBitBtnClick();
        QCOMPARE(Sent(0, "mimeExtension"), QString("\"jpg jpeg jpe\",txt,jfif"));
        QCOMPARE(Sent(0, "mimeContentTypes"), QString("image/jpeg,text/plain,image/jpeg"));
        QVERIFY(!mime->ValueListEditorMIMETypes->AcceptsChar('*'));

        ShowTab(web, "TabSheetCompressionHTTP");
        GzipCompressionTab* gzip = web->settingsPages->gzip;
        QCOMPARE(gzip->MaxFileSizeCompressedEdit->text(), QString("12"));
        // A full edit is typed over; past five digits, and for anything
        // but digits, keys are dropped.
        QLineEdit* size = gzip->MaxFileSizeCompressedEdit;
        size->setText("12345");
        size->selectAll();
        size->setFocus();
        QTest::keyClicks(size, "54321");
        QCOMPARE(size->text(), QString("54321"));
        // Both keys are dropped for different reasons: 7 would be a sixth digit and x is no digit.
        QTest::keyClicks(size, "7x");
        QCOMPARE(size->text(), QString("54321"));
        Record();
        gzip->ApplySaveCompressionBitBtnClick();
        QCOMPARE(Sent(0, "compressionMaxSize"), QString("54321"));
        // Selects "21" in "54321". The 9 replaces it, giving "5439", the minus is dropped, 0 makes
        // "54390", and 8 finds the edit full. The limit thus counts what remains after the
        // selection is replaced.
        size->setSelection(3, 2);
        QTest::keyClicks(size, "9-08");
        QCOMPARE(size->text(), QString("54390"));
        size->end(false);
        // Editing keys must pass the digit filter even when the edit is full; otherwise a wrong
        // number could not be corrected.
        QTest::keyClick(size, Qt::Key_Backspace);
        QCOMPARE(size->text(), QString("5439"));
        size->clear();
        QTest::keyClicks(size, "99999");
        QCOMPARE(size->text(), QString("99999"));
        size->clear();
        Record();
        gzip->ApplySaveCompressionBitBtnClick();
        // A cleared size is sent as an empty text and is not turned into 0.
        QCOMPARE(Sent(0, "compressionMaxSize"), QString(""));
        QCOMPARE(Sent(0, "compressionLevels"), QString("9"));

        // With no domain selected nothing is sent.
        web->selectedDomain.clear();
        Record();
        // The show handlers are called directly, since the pages involved were partly opened
        // already. `Web()` must not be called again at this point, because it would select
        // "Default" once more.
        mime->TabSheetMIMETypesHTTPShow();
        gzip->TabSheetCompressionHTTPShow();
        web->settingsPages->cgi->TabShow();
        web->settingsPages->folderListing->TabSheetFolderListingPageShow();
        QVERIFY(words.isEmpty());
    }

    // Three extension groups meet two interpreters, so "py" has no partner and gets no row. The
    // chooser's first argument tells files from folders: interpreters ask for a file, script paths
    // for a folder.
    void cgiTablesAndBrowsing() {
        replies["GET_HTTP_CGI_DATA"] = {{"CGIExtensions", "php,\"pl cgi\",py"},
                                        {"CGIFiles", "/usr/bin/php-cgi,/usr/bin/perl"},
                                        {"CGIExecutableExtensions", "sh"},
                                        {"CGIAssignedPaths", "/srv/cgi-bin/"},
                                        {"CGITimeout", "30"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        ShowTab(web, "TabSheetCGIHTTP");
        ScriptTab* cgi = web->settingsPages->cgi;
        QCOMPARE(cgi->Interpreters->rowCount(), 2);
        QCOMPARE(cgi->Interpreters->Key(1), QString("pl cgi"));
        QCOMPARE(cgi->MaxTimeoutEdit->text(), QString("30"));
        // A keyed current row takes the path and moves to the end; a row without a key gets a new row.
        SetRemotePathChooser([](bool fileMode, bool) { return fileMode ? QString("/opt/php/php-cgi") : QString("/srv/x/"); });
        cgi->Interpreters->setCurrentCell(0, 0);
        cgi->BrowseInterpreterClick();
        QCOMPARE(cgi->Interpreters->Key(1), QString("php"));
        QCOMPARE(cgi->Interpreters->Value(1), QString("/opt/php/php-cgi"));
        // Emptying the key makes this the row without a key. Browsing puts the new row first, with
        // a placeholder as its key, and the blank one stays behind it.
        cgi->Paths->item(0, 0)->setText("");
        cgi->Paths->setCurrentCell(0, 0);
        cgi->BrowsePathsClick();
        QCOMPARE(cgi->Paths->Key(0), QString("<Enter ext. here>"));
        QCOMPARE(cgi->Paths->Value(0), QString("/srv/x/"));
        SetRemotePathChooser([](bool, bool) { return QString(); });
        // An empty path means the chooser was cancelled, so the table keeps its two rows.
        cgi->BrowsePathsClick();
        QCOMPARE(cgi->Paths->rowCount(), 2);
        // Four digits: a fifth is refused unless text is selected.
        cgi->MaxTimeoutEdit->setText("1234");
        cgi->MaxTimeoutEdit->setFocus();
        cgi->MaxTimeoutEdit->end(false);
        QTest::keyClick(cgi->MaxTimeoutEdit, Qt::Key_5);
        QCOMPARE(cgi->MaxTimeoutEdit->text(), QString("1234"));
        cgi->MaxTimeoutEdit->selectAll();
        QTest::keyClick(cgi->MaxTimeoutEdit, Qt::Key_5);
        QCOMPARE(cgi->MaxTimeoutEdit->text(), QString("5"));
        Record();
        cgi->ApplyAndSaveClick();
        QCOMPARE(words, QStringList({"SET_HTTP_CGI_DATA"}));
        // "php" comes second because choosing a path moved its row to the end, and its interpreter
        // moved with it, so the two lists still match by position.
        QCOMPARE(Sent(0, "CGIExtensions"), QString("\"pl cgi\",php"));
        QCOMPARE(Sent(0, "CGIFiles"), QString("/usr/bin/perl,/opt/php/php-cgi"));
        QCOMPARE(Sent(0, "CGIExecutableExtensions"), QString("\"<Enter ext. here>\",\"\""));
        QCOMPARE(Sent(0, "CGITimeout"), QString("5"));
        QCOMPARE(Sent(0, "domainName"), QString("Default"));
        // The PHP question: No opens nothing.
        boxes->answers = {false};
        cgi->HelpCGIBitBtnClick();
        QCOMPARE(boxes->boxes.last().caption, QString("Do you want to download the latest PHP interpreter now?"));
        QCOMPARE(web->settingsPages->isapi->MaxTimeoutEdit->objectName(), QString("MaxISAPITimeoutEdit"));
    }

    // Colours travel as six hex digits, red first and without a leading #. "FF8000" therefore
    // opens the chooser at 255, 128, 0, and the blue that comes back is written as "0000FF".
    void listingLookColoursAndTexts() {
        replies["GET_HTTP_DEFAULT_PAGE_OPTIONS"] = {{"defaultHTMLPageMessage", "one\ntwo"},
                                                    {"defaultHTMLPageMessageFooter", "end"},
                                                    {"defaultHTMLPageTITLE", "Files"},
                                                    {"defaultHTMLPageBackgroundColor", "FF8000"},
                                                    {"defaultHTMLPageTextColor", ""},
                                                    {"defaultHTMLPageLinkColor", "#FF8000"},
                                                    {"defaultHTMLPageFontSize", "3"}};
        TPLGUIMainForm* main = LogIn();
        QVERIFY(main);
        THttpServerFrame* web = Web(main);
        ShowTab(web, "TabSheetFolderListingPage");
        FolderListingTab* tab = web->settingsPages->folderListing;
        QCOMPARE(tab->MemoHTMLHeader->toPlainText(), QString("one\ntwo"));
        QCOMPARE(tab->ColorEdit[0]->text(), QString("FF8000"));
        QColor started;
        SetColorChooser([&started](const QColor& start) {
            started = start;
            return QColor(0, 0, 255);
        });
        tab->ColorSelectClick(0);
        QCOMPARE(started, QColor(255, 128, 0));
        QCOMPARE(tab->ColorEdit[0]->text(), QString("0000FF"));
        tab->ColorSelectClick(2);
        // The text in this field is not six bare hex digits, so the chooser starts from black
        // instead of a misread colour.
        QCOMPARE(started, QColor(0, 0, 0));
        // An invalid `QColor` stands for a cancelled choice. The field keeps its text then, even
        // one that is no colour, such as "zz#1".
        SetColorChooser([](const QColor&) { return QColor(); });
        tab->ColorEdit[3]->setText("zz#1");
        tab->ColorSelectClick(3);
        QCOMPARE(tab->ColorEdit[3]->text(), QString("zz#1"));
        tab->MemoHTMLHeader->setPlainText("first\nsecond");
        Record();
        tab->ApplyFolderListingPageBitBtnClick();
        // The memo separates lines with a bare line feed, while the request carries a carriage
        // return and line feed.
        QCOMPARE(Sent(0, "defaultHTMLPageMessage"), QString("first\r\nsecond"));
        QCOMPARE(Sent(0, "defaultHTMLPageBackgroundColor"), QString("0000FF"));
        QCOMPARE(Sent(0, "defaultHTMLPageTopPanelColor"), QString(""));
        QCOMPARE(Sent(0, "defaultHTMLPageFontSize"), QString("3"));
        // Coming in, the three kinds of line end each count as one break. The pair must not become
        // two, or a saved text would gain blank lines on each round trip.
        QCOMPARE(MemoTextFromWire("a\rb\r\nc\nd"), QString("a\nb\nc\nd"));
    }
};

// Supplies `main()` with the `QApplication` the widgets need. The moc output has to be included
// below because the `Q_OBJECT` class is defined in this source and not in a header.
QTEST_MAIN(SettingsTabsTest)
#include "test_gui_settings.moc"
