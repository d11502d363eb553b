// The Dynamic DNS page of a super administrator's window: the host names the
// engine keeps current at a dynamic-DNS provider, each with its provider
// account, provider type, published address and the status lines of its
// updates. A name added but never saved is pending: leaving it asks whether
// it may be deleted.
#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextEdit;
class QWidget;

namespace tellar {

class AdminClient;

class PageHost;

class TDynamicDNSPage : public QObject {
    Q_OBJECT
public:
    TDynamicDNSPage(QWidget* sheet, PageHost& main, AdminClient& client);

    // The page became the shown one.
    void Show();
    // The poll: new status lines of the current domain.
    void RefreshDynDNSStatus();
    void AddDynDNSDomainButtonClick();
    void RemoveDynDNSDomainButtonClick();
    void SaveDNSBtnClick();
    void AutoDetectWANIPCheckboxClick();
    // Asks about the pending domain; Yes deletes it (true when the delete
    // went through or need not be looked at) and removes its item.
    bool DeletePendingDomain(bool lookAtOutcome, bool* deleted = nullptr);

    QListWidget* DynamicDNSDomainsListView;
    QPushButton* AddDynDNSDomainButton;
    QPushButton* RemoveDynDNSDomainButton;
    QLabel* CurrentDynDNSDomainLabel;
    QLabel* UserNameLabel;
    QLineEdit* UserName;
    QLabel* PasswordLabel;
    QLineEdit* Password;
    QLabel* TypeLabel;
    QComboBox* DynamicDNSTypeComboBox;
    QCheckBox* AutoDetectWANIPCheckbox;
    QLabel* ManualIPLabel;
    QLineEdit* ManualDynDNSIPEdit;
    QPushButton* SaveDNSBtn;
    QTextEdit* DynDNSStatus;

    // A domain added here and not yet saved: leaving the page or closing
    // the window deletes it at the engine.
    bool dynDNSDomainPending = false;
    QString pendingDynDNSDomain;
    // The domain whose settings the page shows.
    QString currentDynDNSDomain;
    // The list is being filled or switched: its change handlers do nothing.
    bool dynDNSListBusy = false;

private:
    // The list's current item changed from previous to current.
    void DomainChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void MakeCurrent(const QString& domain);
    void EnableEditing(bool enabled);
    void RemoveItem(const QString& domain);

    PageHost& main_;
    AdminClient& client_;
    bool reverting_ = false;
};

}  // namespace tellar
