// The program's application object: an error that escapes an event handler
// is logged and shown in a box (each distinct text once), never swallowed.
#pragma once

#include <QApplication>
#include <QSet>

namespace tellar {

class ProgramApplication : public QApplication {
    Q_OBJECT
public:
    ProgramApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Logs the error and shows it once; returns the text.
    static QString ReportEscapedError(const QString& what);

private:
    static QSet<QString>& Shown();
};

}  // namespace tellar
