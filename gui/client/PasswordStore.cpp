/*
 * Keeps remembered passwords in the desktop keyring through QtKeychain, with the key choosing the
 * entry under one fixed service name. Reads, writes and removals each build a job on the stack and
 * hand it to RunJob, which turns the asynchronous job into a blocking call.
 */
#include "gui/client/PasswordStore.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tellar {

namespace {

const char* const kService = "Tellar Web/FTP Server GUI";

// Runs one keyring job to its end (bounded: a keyring that does not answer
// counts as none).
bool RunJob(QKeychain::Job& job) {
    // The jobs live on the callers' stacks, so the library must not delete them itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    job.start();
    // A job that finished inside start() has already called quit() on a loop not yet running;
    // entering the loop then would wait out the ten seconds.
    if (!finished) loop.exec();
    return finished && job.error() == QKeychain::NoError;
}

class KeyringPasswordStore : public PasswordStore {
public:
    bool Read(const QString& key, QString& password) override {
        QKeychain::ReadPasswordJob job(QString::fromLatin1(kService));
        job.setKey(key);
        if (!RunJob(job)) return false;
        password = job.textData();
        return true;
    }
    bool Write(const QString& key, const QString& password) override {
        QKeychain::WritePasswordJob job(QString::fromLatin1(kService));
        job.setKey(key);
        job.setTextData(password);
        return RunJob(job);
    }
    void Remove(const QString& key) override {
        QKeychain::DeletePasswordJob job(QString::fromLatin1(kService));
        job.setKey(key);
        RunJob(job);
    }
};

PasswordStore* installed = nullptr;

}  // namespace

PasswordStore& ProgramPasswordStore() {
    static KeyringPasswordStore keyring;
    return installed ? *installed : keyring;
}

void SetProgramPasswordStore(PasswordStore* store) { installed = store; }

}  // namespace tellar
