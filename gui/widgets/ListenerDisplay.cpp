/*
 * Keeps the lamps and buttons of a listener in step with its state and shows the client count and
 * traffic from a status reply. Build must run before any other method of its class, since it
 * creates the widgets they use. Nothing is connected here: the owner handles the clicks and calls
 * the method for each new state. The lamps show only running or stopped, while the steps in
 * between change just the buttons.
 */
#include "gui/widgets/ListenerDisplay.h"

#include <QHBoxLayout>

#include <QGridLayout>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <cmath>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "common/TextHelpers.h"
#include "gui/widgets/PageWidgets.h"

namespace tellar {

namespace {

QLabel* MakeImage(QWidget* owner, const QString& name, const char* colour) {
    auto* image = new QLabel(owner);
    image->setObjectName(name);
    image->setFixedSize(16, 16);
    // A radius of 8 on a 16 by 16 label makes a round lamp.
    image->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 8px;").arg(QLatin1String(colour)));
    return image;
}

// A decimal floating-point text truncated to a byte count.
bool ReadByteCount(const std::string& text, uint64_t& bytes) {
    bool ok = false;
    const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return false;
    // Values from 1.8e19 up are capped before the cast, because converting a double beyond the
    // range of uint64_t, which ends just above 1.84e19, is undefined. Negative values become 0,
    // and "1536.7" becomes 1536.
    bytes = value <= 0 ? 0 : value >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(value);
    return true;
}

}  // namespace

// The starting state equals ShowStopped: red lamp, Start and Restart enabled, Stop disabled.
void ListenerDisplay::Build(QWidget* owner, QLayout* layout, const QString& imageSuffix, const QString& restartName,
                            const QString& startName, const QString& stopName) {
    greenImage = MakeImage(owner, "GreenImage" + imageSuffix, "#20b020");
    redImage = MakeImage(owner, "RedImage" + imageSuffix, "#d02020");
    greenImage->hide();
    restartButton = NamedButton(owner, restartName, "Restart");
    startButton = NamedButton(owner, startName, "Start");
    stopButton = NamedButton(owner, stopName, "Stop");
    stopButton->setEnabled(false);
    // The casts give the braced list a single element type, which the loop needs.
    for (QWidget* widget : {static_cast<QWidget*>(greenImage), static_cast<QWidget*>(redImage),
                            static_cast<QWidget*>(restartButton), static_cast<QWidget*>(startButton),
                            static_cast<QWidget*>(stopButton)})
        layout->addWidget(widget);
}

void ListenerDisplay::ShowRunning() {
    greenImage->show();
    redImage->hide();
    restartButton->setEnabled(true);
    startButton->setEnabled(false);
    stopButton->setEnabled(true);
}

void ListenerDisplay::ShowStopped() {
    greenImage->hide();
    redImage->show();
    restartButton->setEnabled(true);
    startButton->setEnabled(true);
    stopButton->setEnabled(false);
}

// Locks all three buttons until a later call reports a state; the lamps keep showing the last one.
void ListenerDisplay::ShowRestarting() {
    restartButton->setEnabled(false);
    startButton->setEnabled(false);
    stopButton->setEnabled(false);
}

// Leaves Start as it is, so EnableStopAndRestart can undo this step completely.
void ListenerDisplay::ShowStopping() {
    restartButton->setEnabled(false);
    stopButton->setEnabled(false);
}

void ListenerDisplay::EnableStopAndRestart() {
    restartButton->setEnabled(true);
    stopButton->setEnabled(true);
}

QString ClientCountText(long long count) {
    if (count == 0) return QStringLiteral("No user");
    if (count == 1) return QStringLiteral("1 user");
    return QString::number(count) + QStringLiteral(" users");
}

// Both counts must be readable numbers; otherwise the result is false and text is left untouched.
// Upload comes first in the text although download is read first.
bool TransferredText(const PLData& reply, QString& text) {
    uint64_t download = 0;
    uint64_t upload = 0;
    if (!ReadByteCount(reply.GetValue(PLTypeList::downloadBytes), download) ||
        !ReadByteCount(reply.GetValue(PLTypeList::uploadBytes), upload))
        return false;
    text = QString::fromStdString(FormatByteSize(false, upload)) + " UL, " +
           QString::fromStdString(FormatByteSize(false, download)) + " DL";
    return true;
}

// Fills two grid rows, row and row + 1, so the caller must keep both free.
void StatusCounts::Build(QWidget* sheet, QGridLayout* grid, int row, const QString& transferredCaption,
                         const QString& transferredName, const QString& transferredStart) {
    clients = NamedLabel(sheet, "ClientCountLabel", "No user");
    transferred = NamedLabel(sheet, transferredName, "");
    transferred->setText(transferredStart);
    grid->addWidget(new QLabel(QStringLiteral("Connected users:"), sheet), row, 0);
    grid->addWidget(clients, row, 1);
    grid->addWidget(new QLabel(transferredCaption, sheet), row + 1, 0);
    grid->addWidget(transferred, row + 1, 1);
}

// The returned layout has no parent yet; the caller has to add it to the sheet's layout, which
// then takes ownership.
QHBoxLayout* StatusCounts::BuildButtons(QWidget* sheet, const QString& removeCaption) {
    auto* buttons = new QHBoxLayout;
    refresh = NamedButton(sheet, "RefreshStatusBitBtn", "Refresh");
    remove = NamedButton(sheet, "DeleteServerButton", "");
    remove->setText(removeCaption);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    buttons->addWidget(remove);
    return buttons;
}

long long StatusCounts::Show(const PLData& reply) {
    // Text that is not a whole number converts to 0 and so shows as "No user".
    const long long count = QString::fromStdString(reply.GetValue(PLTypeList::clientCount)).trimmed().toLongLong();
    clients->setText(ClientCountText(count));
    QString text;
    // If the byte counts cannot be read, the previous transfer text stays while the client count
    // is still updated.
    if (TransferredText(reply, text)) transferred->setText(text);
    return count;
}

}  // namespace tellar
