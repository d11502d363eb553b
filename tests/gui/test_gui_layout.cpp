// The main window at the program's default size against a real engine: every
// control of every page and tab is whole and every tab in sight; the remote
// folder dialog sorts folders by name; a secure start without a certificate
// says so. With TELLAR_SCREENS set (a folder) it saves a picture of each page
// and tab; run it under Xvfb then.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include "EngineFixture.h"
#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "gui/client/AdminClient.h"
#include "gui/dialogs/FolderSelectionForm.h"
#include "gui/ftp/FtpServerFrame.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/web/HttpStatusTab.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/widgets/TabRows.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

namespace {

// The controls of a page that are shown and smaller than they ask to be:
// buttons, boxes, labels and group boxes whole; edits, lists and sliders at
// least their minimum, and of their full height where they are one line.
QStringList CutControls(QWidget* page) {
    QStringList cut;
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(page) || child->isWindow()) continue;
        // The parts of composite controls (scroll bars, viewports, the
        // line edit of a combo box) are the control's own business.
        if (qobject_cast<QAbstractScrollArea*>(child->parentWidget()) ||
            qobject_cast<QAbstractScrollArea*>(child->parentWidget() ? child->parentWidget()->parentWidget() : nullptr) ||
            qobject_cast<QComboBox*>(child->parentWidget()) || qobject_cast<QAbstractSpinBox*>(child->parentWidget()) ||
            qobject_cast<QTabBar*>(child->parentWidget()))
            continue;
        QSize wanted;
        if (qobject_cast<QAbstractScrollArea*>(child) || qobject_cast<QSlider*>(child) ||
            qobject_cast<QTabWidget*>(child))
            wanted = child->minimumSizeHint();
        else if (qobject_cast<QLineEdit*>(child) || qobject_cast<QComboBox*>(child) ||
                 qobject_cast<QAbstractSpinBox*>(child))
            wanted = QSize(child->minimumSizeHint().width(), child->sizeHint().height());
        else if (qobject_cast<QAbstractButton*>(child))
            wanted = child->sizeHint();
        else if (qobject_cast<QGroupBox*>(child))
            wanted = child->minimumSizeHint();
        else if (auto* label = qobject_cast<QLabel*>(child))
            wanted = label->wordWrap() ? label->minimumSizeHint() : label->sizeHint();
        else
            continue;
        if (!wanted.isValid()) continue;
        // A control held smaller on purpose (the "?" buttons) is whole at
        // its maximum.
        wanted = wanted.boundedTo(child->maximumSize());
        if (child->width() < wanted.width() || child->height() < wanted.height())
            cut << QString("%1 \"%2\" %3x%4 < %5x%6")
                       .arg(child->objectName().isEmpty() ? QString(child->metaObject()->className()) : child->objectName())
                       .arg(qobject_cast<QAbstractButton*>(child)  ? qobject_cast<QAbstractButton*>(child)->text()
                            : qobject_cast<QLabel*>(child)          ? qobject_cast<QLabel*>(child)->text().left(30)
                            : qobject_cast<QGroupBox*>(child)       ? qobject_cast<QGroupBox*>(child)->title()
                                                                    : QString())
                       .arg(child->width())
                       .arg(child->height())
                       .arg(wanted.width())
                       .arg(wanted.height());
    }
    return cut;
}

QString TabName(QTabWidget* tabs, int index) { return tabs->tabText(index).replace('/', '-').replace(' ', '-'); }

}  // namespace

class LayoutTest : public QObject, WindowTestSession {
    Q_OBJECT
private:
    EngineFixture engine;
    quint16 adminPort = 0;
    quint16 ftpPort = 0;
    quint16 webPort = 0;
    quint16 securePort = 0;
    QString screens;

    PLData Ask(const char* word, const QList<QPair<const char*, QString>>& fields, const std::string& user = "Root",
               const std::string& password = "") {
        PLData request(word, true);
        for (const auto& [name, value] : fields) request.SetValue(name, value.toStdString());
        return AskEngine(adminPort, request, user, password);
    }

    TPLGUIMainForm* LogIn(const QString& user, const QString& password) {
        login = std::make_unique<TLoginForm>(TheAdminClient());
        login->show();
        return LogInThrough(*login, adminPort, user, password);
    }

    template <class Frame>
    static Frame* FrameNamed(TPLGUIMainForm* main, const QString& name) {
        for (int i = main->FirstServerPage(); i < main->PageControlServer->count(); ++i)
            if (auto* frame = qobject_cast<Frame*>(main->PageFrame(i)))
                if (frame->serverName == name) return frame;
        return nullptr;
    }

    void Settle() {
        QTest::qWait(screens.isEmpty() ? 30 : 250);
        QTRY_VERIFY(!TheAdminClient().IsBusy());
    }

    // Checks the page shown and saves its picture when asked.
    void Check(TPLGUIMainForm* main, QWidget* page, const QString& name, QStringList& cut) {
        Settle();
        for (const QString& control : CutControls(page)) cut << name + ": " + control;
        if (!screens.isEmpty()) QVERIFY(main->grab().save(screens + "/" + name + ".png"));
    }

    void CheckFrame(TPLGUIMainForm* main, ServerFrame* frame, const QString& prefix, QStringList& cut) {
        main->ActivatePage(main->PageControlServer->indexOf(frame->parentWidget()));
        QTabWidget* tabs = frame->PageControl();
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            frame->ActivateTab(i, true);
            Check(main, tabs->widget(i), prefix + "-" + TabName(tabs, i), cut);
            // The tabs above the page are whole too: none hides behind a
            // scroll button.
            TabRows* rows = frame->Tabs();
            for (int t = 0; t < tabs->count(); ++t)
                if (tabs->isTabVisible(t) &&
                    (rows->TabRect(t).isEmpty() || !rows->rect().contains(rows->TabRect(t))))
                    cut << prefix + ": tab \"" + tabs->tabText(t) + "\" is not whole in sight";
        }
    }

private slots:
    void initTestCase() {
        screens = QString::fromLocal8Bit(qgetenv("TELLAR_SCREENS"));
        if (!screens.isEmpty()) QVERIFY(QDir().mkpath(screens));
        adminPort = FreeLoopbackPort();
        ftpPort = FreeLoopbackPort();
        webPort = FreeLoopbackPort();
        securePort = FreeLoopbackPort();
        QVERIFY(engine.WriteMainAndWeb1(adminPort, ftpPort, webPort, securePort));
        QString why;
        QVERIFY2(engine.Start(adminPort, why), qPrintable(why));
    }

    void init() {
        OpenWindowSession(20000);
        home->WriteIni("[MainWindow]\r\nShowTipsAtStartup=0\r\nAutoUpgradeCheck=0\r\n");
        TPLGUIMainForm::ipQuestionPending = false;
        TPLGUIMainForm::ipRetry = false;
    }

    void cleanup() { CloseWindowSession(); }

    void cleanupTestCase() { engine.Stop(); }

    // The size a new administrator sees: 760 x 544, the left panel hidden.
    void everyControlIsWholeAtTheDefaultSize() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QVERIFY(main->PanelLeft->isHidden());
        QCOMPARE(main->size(), QSize(760, 544));
        QStringList cut;
        main->ActivatePage(0);
        for (int i = 0; i < main->AdminSettingsPageControl->count(); ++i) {
            if (!main->AdminSettingsPageControl->isTabVisible(i)) continue;
            main->AdminSettingsPageControl->setCurrentIndex(i);
            Check(main, main->AdminSettingsPageControl->widget(i), "admin-" + TabName(main->AdminSettingsPageControl, i),
                  cut);
        }
        main->ActivatePage(1);
        Check(main, main->TabSheetCache, "cache", cut);
        main->ActivatePage(2);
        Check(main, main->TabSheetDynamicDNS, "dynamic-dns", cut);
        TFtpServerFrame* ftp = FrameNamed<TFtpServerFrame>(main, "Main");
        QVERIFY(ftp);
        CheckFrame(main, ftp, "ftp", cut);
        THttpServerFrame* web = FrameNamed<THttpServerFrame>(main, "Web1");
        QVERIFY(web);
        CheckFrame(main, web, "web", cut);
        cut.removeDuplicates();
        for (const QString& line : cut) qWarning("%s", qPrintable(line));
        QVERIFY2(cut.isEmpty(), "controls are cut (listed above)");
    }

    // The remote folder dialog lists folders by name, whatever order the
    // engine's computer keeps them in.
    void theFolderDialogSortsFoldersByName() {
        const QString browse = engine.Home() + "browse";
        for (const char* name : {"zulu", "alpha", "mike", "bravo"}) QVERIFY(QDir().mkpath(browse + "/" + name));
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        QString result;
        TFolderSelectionForm dialog(nullptr, TheAdminClient(), false, false, result);
        dialog.show();
        dialog.Start();
        dialog.FolderPathEdit->setText(browse + "/");
        dialog.GoBitBtnClick();
        QTreeWidgetItem* node = dialog.TreeView->currentItem();
        QVERIFY(node);
        QStringList shown;
        for (int i = 0; i < node->childCount(); ++i) shown << node->child(i)->text(0);
        QCOMPARE(shown, QStringList({"alpha", "bravo", "mike", "zulu"}));
        dialog.CancelBitBtnClick();
    }

    // The real engine has no certificate for Web1: "Start" says so.
    void aSecureStartWithoutCertificateSaysSo() {
        TPLGUIMainForm* main = LogIn("Root", "");
        QVERIFY(main);
        THttpServerFrame* web = FrameNamed<THttpServerFrame>(main, "Web1");
        QVERIFY(web);
        boxes->boxes.clear();
        web->StatusTab()->StartSecureWebServerBitBtnClick();
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.contains("no certificate file set"), qPrintable(boxes->boxes[0].text));
        QVERIFY(!web->StatusTab()->secureServerRunning);
    }
};

QTEST_MAIN(LayoutTest)
#include "test_gui_layout.moc"
