// The running/stopped display of one listener on a Status tab: its green and
// red images and its Restart, Start and Stop buttons, plus the texts the
// Status tabs share (connected users, transferred data).
#pragma once

#include <QString>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class QLayout;

namespace tellar {

class PLData;

struct ListenerDisplay {
    // Builds the images and buttons into layout; names get the suffix
    // (e.g. "Secure") between their stem and "Image"/"BitBtn".
    void Build(QWidget* owner, QLayout* layout, const QString& imageSuffix, const QString& restartName,
               const QString& startName, const QString& stopName);

    void ShowRunning();
    void ShowStopped();
    void ShowRestarting();
    void ShowStopping();
    // After a failed stop: Stop and Restart usable again.
    void EnableStopAndRestart();

    QLabel* greenImage = nullptr;
    QLabel* redImage = nullptr;
    QPushButton* restartButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
};

// What the FTP and web Status tabs share: the connected users and the data
// transferred, filled from a status reply, and the row of Refresh and the
// server's Remove button.
struct StatusCounts {
    // Two rows of grid from row on: "Connected users:" and the caption of
    // the transferred data.
    void Build(QWidget* sheet, QGridLayout* grid, int row, const QString& transferredCaption,
               const QString& transferredName, const QString& transferredStart);
    // Refresh at the left, Remove at the right.
    QHBoxLayout* BuildButtons(QWidget* sheet, const QString& removeCaption);
    // The reply's client count shown (and returned) and its transferred
    // bytes, where they read as numbers.
    long long Show(const PLData& reply);

    QLabel* clients = nullptr;
    QLabel* transferred = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* remove = nullptr;
};

// "No user", "1 user", n + " users".
QString ClientCountText(long long count);
// upload + " UL, " + download + " DL" from the reply's byte counts; false
// when either does not read as a number (the label then keeps its text).
bool TransferredText(const PLData& reply, QString& text);

}  // namespace tellar
