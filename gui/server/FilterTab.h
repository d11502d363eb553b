// The Filter tab of both server frames: the server's admission rules. Three
// sub tabs (IP, host-name, country), each a rule list with its mode, and the
// two switches that put host-name and country resolution in force (each
// shows or hides its sub tab). Adding a rule puts it in force at once;
// deleting is local until the sub tab is saved. The requests name the server
// only, never a domain.
#pragma once

#include "gui/server/SettingsTab.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tellar {

class FilterTab : public SettingsTab {
    Q_OBJECT
public:
    FilterTab(ServerFrame* frame, QWidget* sheet);

    enum Rules { IPRules = 0, DomainRules = 1, CountryRules = 2 };
    struct RuleSheet {
        QWidget* sheet = nullptr;
        QComboBox* mode = nullptr;
        QListWidget* list = nullptr;
        QPushButton* add = nullptr;
        QPushButton* deleteSelected = nullptr;
        QPushButton* deleteAll = nullptr;
        QPushButton* help = nullptr;
        QPushButton* save = nullptr;
    };

    void TabSheetFilterShow();
    void IPFilterTabSheetShow() { ShowRules(IPRules); }
    void DomainFilterTabSheetShow() { ShowRules(DomainRules); }
    void CountryFilterTabSheetShow() { ShowRules(CountryRules); }
    void AddIPBitBtnClick();
    void AddDomainFilterButtonClick();
    void AddCountryButtonClick();
    void DeleteSelected(Rules rules);
    void DeleteAll(Rules rules);
    void SaveIPFilter();
    void SaveDomainFilter() { SaveRules(DomainRules); }
    void SaveCountryFilter() { SaveRules(CountryRules); }
    void DomainResolutionCheckBoxClick();
    void CountryResolutionCheckBoxClick();
    void HelpClick(Rules rules);
    void DomainResolutionHelpBitBtnClick();
    void CountryResolutionHelpBitBtnClick();

    QCheckBox* DomainResolutionCheckBox;
    QPushButton* DomainResolutionHelpBitBtn;
    QCheckBox* CountryResolutionCheckBox;
    QPushButton* CountryResolutionHelpBitBtn;
    QTabWidget* FilterPageControl;
    RuleSheet sheets[3];
    QLineEdit* IPFilterEdit;
    QLineEdit* DomainFilterEdit;
    QComboBox* CountryFilterComboBox;

private:
    void BuildRuleSheet(Rules rules);
    void ShowRules(Rules rules);
    void SaveRules(Rules rules);
    // Shows or hides a sub tab by its switch; a shown one becomes current.
    void ShowSwitchedSheet(Rules rules, bool on);
    void SubTabChanged(int index);
    QStringList ListedRules(Rules rules) const;
    bool Listed(Rules rules, const QString& text) const;
    bool switching_ = false;
};

}  // namespace tellar
