/*
 * Shows tips one at a time in a small always-on-top dialog and lets the user say whether the
 * dialog should come up at startup. Showing the dialog draws a tip and loads the check box from
 * the caller's flag; the Next button draws again, and closing writes the box back to the flag. The
 * index of the tip on show is the only state kept between draws. The dialog is registered as modal
 * for exactly as long as the object lives.
 */
#include "gui/dialogs/TipsForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "gui/dialogs/DialogRegistration.h"

namespace tellar {

// NextTip takes its range from the size of this list, so a tip can be added or removed here
// without touching other code.
QStringList TTipsForm::Tips() {
    return {
        "If your computer is behind a NAT device and you are using the FTP server, do not forget to forward the port "
        "21 and the range of ports you specify in FTP options from your NAT device/router. In NAT configuration, your "
        "FTP client must be adjusted for \"passive mode\". \r\nIf you want to use the HTTP server, then forward port "
        "80 or your specified port.",
        "If you give a FTP user group a permission, it will apply to all the users in that group as long as they are "
        "not overriden by the user's settings.",
        "You can disconnect FTP users from FTP -> Actions.",
        "Morvane Pellifor FTP/Web Server is the only FTP and HTTP server combined on market with built-in country "
        "based filtering support! Simply go to FTP/HTTP -> Filter.",
        "If you enable domain filter <Server>->Filter, then you will be able to see your visitors' domains as well in "
        "logs and in actions. This will reveal the organizations of the networks your users are accessing from.",
        "The cache works for all FTP and HTTP servers. It stores the served documents/files/directory listings in "
        "RAM for very fast access. It's efficiency is most visible when multiple users are downloading.",
        "In HTTP server, if there is no default page present (can be specified from HTTP -> Default Pages), the "
        "directory contents will be served as long as the list right is given for the user/path.",
        "You can have as many FTP and/or HTTP servers listening on different ports and threads as you want. Also, "
        "you can assign multiple domains to a single web server.",
        "If you want to be able to research your server logs in third party log analysers, then you need to enable "
        "W3C Log Format from HTTP/FTP->Logs.",
        "From version 6.3 on, each client in HTTP server runs in its own thread with fast thread/connection pooling.",
        "From version 6.3 on, you can put limits on connections-per-IP for HTTP server as well--in domain and user "
        "granularity.",
        "From version 6.3 on, you can enable HTTP uploads with even U/D ratios--in domain and user granularity.",
        "To limit the amount of disk space an HTTP/FTP user can upload (like UNIX), you can use the quotas feature in "
        "Users.",
        "If your server's address changes from time to time, it can still keep one constant domain name: register "
        "with one of the two dynamic-DNS providers and enter their domain, user name and password in the \"Dynamic "
        "DNS\" page.",
    };
}

// Only the pointer showTips is kept, so the flag must outlive the dialog. It may be null: the box
// then works but is neither loaded nor stored.
TTipsForm::TTipsForm(QWidget* owner, bool* showTips) : QDialog(owner), tips_(Tips()), showTips_(showTips) {
    setObjectName("TipsForm");
    setWindowTitle(QStringLiteral("Pellifor Server Tips: Did you know?"));
    // CustomizeWindowHint turns off the default title bar buttons, and only the title itself is
    // asked for again.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    resize(378, 204);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setReadOnly(true);
    NextButton = new QPushButton(QStringLiteral("&Next"), this);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CheckBoxTips = new QCheckBox(QStringLiteral("&Show tips at program startup"), this);
    CheckBoxTips->setObjectName("CheckBoxTips");
    connect(NextButton, &QPushButton::clicked, this, &TTipsForm::NextTip);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBoxTips);
    buttons->addStretch();
    buttons->addWidget(NextButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo);
    layout->addLayout(buttons);
    RegisterModalDialog(this);
}

// Pairs with the registration at the end of the constructor, so a deleted dialog does not stay
// registered.
TTipsForm::~TTipsForm() { UnregisterModalDialog(this); }

void TTipsForm::NextTip() {
    if (tips_.isEmpty()) return;
    int index = lastIndex_;
    // index starts equal to lastIndex_, so at least one draw is made, and a draw that hits the tip
    // on show is repeated. At first lastIndex_ is -1, which no draw can give, so one draw is
    // enough. With a single tip the loop would never end, hence the size test.
    while (tips_.size() > 1 && index == lastIndex_)
        index = static_cast<int>(QRandomGenerator::global()->bounded(static_cast<quint32>(tips_.size())));
    // A lone tip skips the loop, and index could still be -1, which is no valid position.
    if (tips_.size() == 1) index = 0;
    lastIndex_ = index;
    Memo->setPlainText(tips_.at(index));
}

void TTipsForm::showEvent(QShowEvent* event) {
    NextTip();
    if (showTips_) CheckBoxTips->setChecked(*showTips_);
    QDialog::showEvent(event);
    raise();
}

// Accepting, rejecting and closing the window all end here, so the choice is kept whichever way
// the dialog goes. It is stored before the base call, which ends a running exec(), so the caller
// finds the new value on return.
void TTipsForm::done(int r) {
    if (showTips_) *showTips_ = CheckBoxTips->isChecked();
    QDialog::done(r);
}

}  // namespace tellar
