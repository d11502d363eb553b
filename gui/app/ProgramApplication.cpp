/*
 * Wraps Qt's event delivery: notify catches what a handler throws, passes its text to
 * ReportEscapedError and reports the event as not handled, so the event loop goes on.
 */
#include "gui/app/ProgramApplication.h"

#include <QtDebug>
#include <exception>

#include "gui/widgets/WindowServices.h"

namespace tellar {

ProgramApplication::ProgramApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QSet<QString>& ProgramApplication::Shown() {
    static QSet<QString> shown;
    return shown;
}

QString ProgramApplication::ReportEscapedError(const QString& what) {
    qCritical("Unhandled error: %s", qUtf8Printable(what));
    if (!Shown().contains(what)) {
        // Noted before the box opens: the box runs its own event loop, where the same error may
        // come up again.
        Shown().insert(what);
        ShowErrorMessage("An unexpected error occurred: " + what);
    }
    return what;
}

bool ProgramApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportEscapedError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportEscapedError(QStringLiteral("unknown error"));
    }
    return false;
}

}  // namespace tellar
