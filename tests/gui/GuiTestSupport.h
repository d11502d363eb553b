// Helpers of the administration program's window tests: a private HOME and
// configuration folder, message boxes that record and answer, a password
// store in memory, and a small scripted administration endpoint on loopback.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include <QTimer>

#include "gui/MessageBoxes.h"
#include "gui/PasswordStore.h"

class QSslCertificate;
class QTcpSocket;
class QSslKey;

namespace tellar::test {

// Points HOME and XDG_CONFIG_HOME at a fresh folder for the life of the object.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString Path() const { return dir_.path(); }
    QString IniPath() const;
    // The settings file's text as on disk ("" when missing).
    QString IniText() const;
    void WriteIni(const QString& text) const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldConfig_;
};

struct ShownBox {
    MessageBoxes::Kind kind;
    QString caption;
    QString text;
};

// Records every box; questions are answered from a queue (then the default).
class RecordingBoxes : public MessageBoxes {
public:
    RecordingBoxes();
    ~RecordingBoxes() override;
    bool Show(QWidget* owner, Kind kind, const QString& caption, const QString& text) override;
    QList<ShownBox> boxes;
    std::deque<bool> answers;
    bool defaultAnswer = false;
    // Runs while a box is "open" (the program's box flag is set then).
    std::function<void()> whileOpen;
};

class MemoryPasswordStore : public PasswordStore {
public:
    MemoryPasswordStore();
    ~MemoryPasswordStore() override;
    bool Read(const QString& key, QString& password) override;
    bool Write(const QString& key, const QString& password) override;
    void Remove(const QString& key) override;
    std::map<QString, QString> entries;
    bool available = true;
};

// One answer of the scripted endpoint.
struct FakeAnswer {
    int status = 200;
    QByteArray body;
    bool closeWithoutAnswer = false;
    int delayMs = 0;
};

// Answers each POST with the answer the handler gives for its body. Plain
// HTTP, or TLS with the given certificate and key.
class FakeEngine : public QObject {
    Q_OBJECT
public:
    FakeEngine();
    ~FakeEngine() override;
    bool Listen();
    bool ListenTls(const QSslCertificate& certificate, const QSslKey& key);
    quint16 Port() const;
    void Close();

    // The request word of a body ("" when none).
    static QString WordOf(const QByteArray& body);
    // A reply document: <message><type>response</type><responseType>WORD</responseType><data>...</data></message>.
    static QByteArray Reply(const QString& word, const QList<QPair<QString, QString>>& fields);

    std::function<FakeAnswer(const QByteArray& body)> handler;
    QList<QByteArray> bodies;
    QList<QByteArray> heads;

private:
    void Serve(QTcpSocket* socket);
    QTcpServer* server_ = nullptr;
};

// Answers the name dialogs opened while it lives, one entry each: the text
// typed and OK, or cancel for an entry that is null. Records their captions.
class NameDialogAnswers : public QObject {
    Q_OBJECT
public:
    explicit NameDialogAnswers(QList<std::optional<QString>> answers);
    ~NameDialogAnswers() override;
    QStringList captions;
    int Left() const { return int(answers_.size()); }

private:
    void Poll();
    QList<std::optional<QString>> answers_;
    QTimer* timer_;
};

// A self-signed certificate and key made with the openssl tool.
bool MakeCertificate(const QString& folder, const QString& name, QSslCertificate& certificate, QSslKey& key);

}  // namespace tellar::test
