/*
 * Shows a frameless, fixed-size box with both version texts over a painted gradient, and opens the
 * web site when the maker's name is clicked. The constructor only builds the widgets; the version
 * texts are filled in at each show. The dialog registers as modal when shown and unregisters when
 * it is done or destroyed.
 */
#include "gui/dialogs/AboutForm.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

#include "gui/client/AdminClient.h"
#include "gui/dialogs/DialogRegistration.h"
#include "gui/app/ProgramAddresses.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

TAboutForm::TAboutForm(QWidget* owner, const AdminClient& client) : QDialog(owner), client_(client) {
    setObjectName("AboutForm");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(500, 400);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    VersionLabel = new QLabel(this);
    VersionLabel->setObjectName("VersionLabel");
    VersionLabel->setGeometry(230, 190, 260, 20);
    EngineVersionLabel = new QLabel(this);
    EngineVersionLabel->setObjectName("EngineVersionLabel");
    EngineVersionLabel->setGeometry(230, 212, 260, 20);
    MakerLabel = new QLabel(QStringLiteral("<u>Morvane</u>"), this);
    MakerLabel->setObjectName("MakerLabel");
    MakerLabel->setCursor(Qt::PointingHandCursor);
    MakerLabel->setGeometry(10, 372, 120, 20);
    // A QLabel has no clicked signal, so the dialog watches the label's events and eventFilter
    // acts on the mouse release.
    MakerLabel->installEventFilter(this);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName("CloseButton");
    CloseButton->setGeometry(410, 365, 80, 26);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Covers a dialog destroyed without passing through done(). After a normal close this is a second
// call for the same dialog, so unregistering has to accept that.
TAboutForm::~TAboutForm() { UnregisterModalDialog(this); }

void TAboutForm::showEvent(QShowEvent* event) {
    RegisterModalDialog(this);
    // Read here rather than in the constructor, so an engine version the client learned in between
    // is shown.
    VersionLabel->setText("GUI Controller version: " + ProgramVersionText());
    EngineVersionLabel->setText("Engine version: " + QString::fromStdString(client_.EngineVersion()));
    QDialog::showEvent(event);
    raise();
}

void TAboutForm::paintEvent(QPaintEvent*) {
    // The picture: the product's name on a soft gradient over the whole box.
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0xE8, 0xF0, 0xFA));
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(rect(), gradient);
    QFont font = painter.font();
    font.setPointSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x40, 0x80));
    painter.drawText(QRect(0, 60, width(), 60), Qt::AlignCenter, QStringLiteral("Tellar Web/FTP Server"));
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MakerLabel && event->type() == QEvent::MouseButtonRelease) {
        const QString site = ReadProgramAddress(address::WebSite);
        if (site.isEmpty())
            ShowInfoMessage(NoAddressText(QStringLiteral("the maker's web site"), address::WebSite));
        else
            OpenInBrowser(site);
        // Returning true ends the event here, so the label does not handle the release as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutForm::done(int r) {
    // accept() and reject() both end in done(), so this one place covers the Close button and the
    // Escape key.
    UnregisterModalDialog(this);
    QDialog::done(r);
}

}  // namespace tellar
