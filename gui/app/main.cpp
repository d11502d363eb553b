// The administration program: one login, one session with one engine.
#include <QtDebug>

#include "gui/client/AdminClient.h"
#include "gui/app/LoginForm.h"
#include "gui/app/ProgramApplication.h"

int main(int argc, char** argv) {
    tellar::ProgramApplication application(argc, argv);
    tellar::ProgramApplication::setApplicationName(QStringLiteral("TellarGUI"));
    // The main window goes to the tray or is minimized; only the end of the
    // login window ends the program.
    tellar::ProgramApplication::setQuitOnLastWindowClosed(false);
    // The client first: it makes the vocabulary and with it the settings lock
    // and cache, before any window opens a settings file.
    tellar::AdminClient client;
    int status = 0;
    {
        tellar::TLoginForm login(tellar::TheAdminClient());
        QObject::connect(&login, &tellar::TLoginForm::finished, &application, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        login.show();
        status = application.exec();
    }
    return status;
}
