// Helpers of the administration program's window tests: a private HOME and
// configuration folder, message boxes that record and answer, a password
// store in memory, a small scripted administration endpoint on loopback and
// the login through the program's own login window.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "gui/widgets/MessageBoxes.h"
#include "gui/client/PasswordStore.h"

class QSslCertificate;
class QTcpSocket;
class QSslKey;

namespace tellar {
class AdminClient;
class TLoginForm;
class TPLGUIMainForm;
}  // namespace tellar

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

// Fills the login window with the loopback address, port, user and password
// and clicks Connect.
void ClickConnect(TLoginForm& login, quint16 port, const QString& user, const QString& password);

// Logs in through the window and waits for the main window's first paint:
// the main window, or null when none came up or it was not painted in time.
[[nodiscard]] TPLGUIMainForm* LogInThrough(TLoginForm& login, quint16 port, const QString& user,
                                           const QString& password);

// What every window test holds: a private home, the program's client, boxes
// that record, a key ring in memory and the login window once it is made.
class WindowTestSession {
protected:
    WindowTestSession();
    ~WindowTestSession();
    // Fresh ones of all, the client waiting at most transferTimeoutMs.
    void OpenWindowSession(int transferTimeoutMs);
    // Closes the main window and drops all OpenWindowSession made.
    void CloseWindowSession();

    std::unique_ptr<TestHome> home;
    std::unique_ptr<AdminClient> client;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<MemoryPasswordStore> keyring;
    std::unique_ptr<TLoginForm> login;
};

using ReplyFields = QList<QPair<QString, QString>>;

// What a window test against a scripted endpoint holds. The endpoint refuses
// every request that does not carry Root and "secret" as the engine refuses
// wrong credentials, and answers the login with the servers named here, a
// `dropped` word not at all, an `undefined` word as the engine answers a word
// it has no handler for, a word `script` answers with that answer, a word of
// `replies` with its fields, and any other word with result "true". While
// `recording` it keeps each request's word and body.
class ScriptedEngineFixture : protected WindowTestSession {
protected:
    ScriptedEngineFixture();
    ~ScriptedEngineFixture();

    // A fresh home, client, boxes, key ring and listening endpoint, with the
    // script reset; false when the endpoint cannot listen.
    [[nodiscard]] bool SetUpSession();
    // Closes the main window and drops all SetUpSession made.
    void TearDownSession();
    // Logs in as Root and waits for the first paint (null when that fails).
    // What the login asks is recorded only with `recordLogin`; else the
    // recording starts afterwards.
    [[nodiscard]] TPLGUIMainForm* LogIn();
    // Forgets what was recorded and records from now on.
    void Record();
    // A field's text inside a request's data ("" for an empty element,
    // "<absent>" when there is none).
    static QString Field(const QByteArray& body, const QString& name);

    std::unique_ptr<FakeEngine> engine;

    QString ftpNames;
    QString httpNames;
    bool super = true;
    bool recordLogin = false;
    QMap<QString, ReplyFields> replies;
    QStringList dropped;
    QStringList undefined;
    std::function<std::optional<FakeAnswer>(const QString& word, const QByteArray& body)> script;
    QStringList words;
    QList<QByteArray> requestBodies;
    bool recording = false;

private:
    FakeAnswer Answer(const QByteArray& body);
};

// A self-signed certificate and key made with the openssl tool.
bool MakeCertificate(const QString& folder, const QString& name, QSslCertificate& certificate, QSslKey& key);

}  // namespace tellar::test
