// The Log tab of both server frames: the live screen log, read since the
// stamp of the newest line shown, and how the engine keeps the log (screen,
// file, format, rotation, W3C fields).
#pragma once

#include <QWidget>
#include <cstdint>

#include "gui/server/TabHost.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace tellar {

class AdminClient;

class ServerLogTab : public QWidget {
    Q_OBJECT
public:
    // The requests name the host's server (and the web frame's domain); a
    // lost connection ends in the host's.
    ServerLogTab(TabHost& host, AdminClient& client, bool web);

    void TabSheetLogShow();
    void logFormatChange();
    void EnableFileLogsClick();
    void RawLogsApplySaveBitBtnClick();
    void ClearRawLogsBitBtnClick();
    void CopyToClipboardBitBtnClick();
    void LogFieldsBitButtonClick();
    // Picks the log file on the engine's computer.
    void BrowseLogFileBitBtnClick();
    // New live lines since lastLogStamp; a failure changes nothing.
    void FetchLiveLog();
    // Empties the view: the next fetch reads the whole log.
    void Restart();
    QTextEdit* LogView = nullptr;
    QPushButton* ClearRawLogsButton = nullptr;
    QPushButton* CopyToClipboardButton = nullptr;
    QComboBox* logFormat = nullptr;
    QCheckBox* EnableScreenLogs = nullptr;
    QCheckBox* EnableFileLogs = nullptr;
    QPushButton* LogFieldsBitButton = nullptr;
    QGroupBox* LogFileGroupBox = nullptr;
    QLineEdit* LogFileEdit = nullptr;
    QPushButton* BrowseLogFileBitBtn = nullptr;
    QLineEdit* logFileRotationDateDay = nullptr;
    QLineEdit* logFileRotationDateHour = nullptr;
    QLabel* RotateLabels[3] = {};
    QPushButton* RawLogsApplySaveButton = nullptr;
    // lastReadTime of the newest live log line shown; 0 shows all.
    int64_t lastLogStamp = 0;

private:

    TabHost& host_;
    AdminClient& client_;
    const bool web_;
};

}  // namespace tellar
