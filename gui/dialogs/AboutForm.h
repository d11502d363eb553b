// The about box: the program's and the engine's versions.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace tellar {

class AdminClient;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    TAboutForm(QWidget* owner, const AdminClient& client);
    ~TAboutForm() override;

    QLabel* VersionLabel;
    QLabel* EngineVersionLabel;
    QLabel* MakerLabel;
    QPushButton* CloseButton;

protected:
    // Registers the dialog and refreshes both version texts at each show; done() is its
    // counterpart.
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int r) override;

private:
    // Not owned: the client must outlive the dialog, because showEvent reads the engine version
    // from it.
    const AdminClient& client_;
};

}  // namespace tellar
