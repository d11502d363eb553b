/*
 * Stands in for what the windows normally meet: the home folder, message boxes, the password
 * store, a user answering name dialogs, and the engine itself. FakeEngine takes HTTP requests on a
 * loopback port, keeps them and sends back what its handler returns; ScriptedEngineFixture
 * supplies that handler from tables a test fills after SetUpSession. Both FakeEngine and
 * NameDialogAnswers work through Qt signals and timers, so the event loop must turn for them to
 * act. The helpers change program-wide hooks and the environment, so one session must be closed
 * before the next is opened.
 */
#include "GuiTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "gui/client/AdminClient.h"
#include "gui/app/LoginForm.h"
#include "gui/app/MainForm.h"
#include "gui/dialogs/NameForm.h"
#include "gui/widgets/WindowServices.h"

namespace tellar::test {

// The old values are saved before the variables change. The "/config" part has to stay in step
// with the paths in IniPath and WriteIni.
TestHome::TestHome() : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
}

TestHome::~TestHome() {
    qputenv("HOME", oldHome_);
    // qgetenv gives an empty value for an unset variable, so empty is put back as unset.
    if (oldConfig_.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig_);
}

QString TestHome::IniPath() const { return dir_.path() + "/config/Tellar/PLServerGUI.ini"; }

QString TestHome::IniText() const {
    QFile file(IniPath());
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

void TestHome::WriteIni(const QString& text) const {
    QDir().mkpath(dir_.path() + "/config/Tellar");
    QFile file(IniPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
}

// The destructor clears the program's pointer and does not restore an earlier one, so the
// lifetimes of two such objects must not overlap.
RecordingBoxes::RecordingBoxes() { SetProgramMessageBoxes(this); }
RecordingBoxes::~RecordingBoxes() { SetProgramMessageBoxes(nullptr); }

// The box is recorded before whileOpen runs, so the callback finds it as the last entry. Only
// questions use up answers: with {true, false} queued, a notice between two questions takes none,
// and a third question gets defaultAnswer.
bool RecordingBoxes::Show(QWidget*, Kind kind, const QString& caption, const QString& text) {
    boxes.append({kind, caption, text});
    if (whileOpen) whileOpen();
    if (kind != Kind::Question) return false;
    if (answers.empty()) return defaultAnswer;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}

MemoryPasswordStore::MemoryPasswordStore() { SetProgramPasswordStore(this); }
MemoryPasswordStore::~MemoryPasswordStore() { SetProgramPasswordStore(nullptr); }

// When the store is unavailable or the key unknown, password keeps the value the caller gave it.
bool MemoryPasswordStore::Read(const QString& key, QString& password) {
    if (!available) return false;
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    password = it->second;
    return true;
}

bool MemoryPasswordStore::Write(const QString& key, const QString& password) {
    if (!available) return false;
    entries[key] = password;
    return true;
}

void MemoryPasswordStore::Remove(const QString& key) { entries.erase(key); }

FakeEngine::FakeEngine() = default;
FakeEngine::~FakeEngine() { Close(); }

bool FakeEngine::Listen() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) Serve(socket);
    });
    // Port 0 lets the system pick a free port, which Port() then reports.
    return server_->listen(QHostAddress::LocalHost, 0);
}

bool FakeEngine::ListenTls(const QSslCertificate& certificate, const QSslKey& key) {
    auto* server = new QSslServer(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    // QSslServer queues a socket once its TLS handshake is done, and this signal tells of that;
    // newConnection can come earlier, with nothing yet to take.
    connect(server, &QSslServer::pendingConnectionAvailable, this, [this, server] {
        while (QTcpSocket* socket = server->nextPendingConnection()) Serve(socket);
    });
    server_ = server;
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeEngine::Port() const { return server_ ? server_->serverPort() : 0; }

void FakeEngine::Close() {
    if (server_) server_->close();
}

void FakeEngine::Serve(QTcpSocket* socket) {
    // A request may arrive in pieces, so the bytes are kept across calls of the readyRead handler,
    // one buffer for each connection.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer->left(end);
        QRegularExpression lengthPattern("content-length:\\s*(\\d+)", QRegularExpression::CaseInsensitiveOption);
        auto match = lengthPattern.match(QString::fromLatin1(head));
        const qsizetype length = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        // With the blank line at 100 and a Content-Length of 20, the request is complete at 124
        // bytes and its body is bytes 104 to 123. A request without that header counts as having
        // no body.
        if (buffer->size() < end + 4 + length) return;
        const QByteArray body = buffer->mid(end + 4, length);
        buffer->remove(0, end + 4 + length);
        // Stored before the handler runs, so a handler finds its own request as the last entry.
        heads.append(head);
        bodies.append(body);
        FakeAnswer answer = handler ? handler(body) : FakeAnswer{};
        // Holds its own copy of the answer because a delayed send runs after this handler has
        // returned.
        auto send = [socket, answer] {
            if (answer.closeWithoutAnswer) {
                socket->disconnectFromHost();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) +
                             (answer.status == 200 ? " OK" : " Error") +
                             "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
            socket->write(out);
            // Qt sends the bytes still waiting before it closes, so the answer is not cut short.
            socket->disconnectFromHost();
        };
        // The socket is the timer's context: if the client hangs up during the delay, the socket
        // is deleted and the send is dropped with it.
        if (answer.delayMs > 0)
            QTimer::singleShot(answer.delayMs, socket, send);
        else
            send();
    });
}

QString FakeEngine::WordOf(const QByteArray& body) {
    QRegularExpression word("<requestType>([^<]*)</requestType>");
    auto match = word.match(QString::fromUtf8(body));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Only the values are escaped; the word and the field names go in as they are and must already be
// fit for XML.
QByteArray FakeEngine::Reply(const QString& word, const QList<QPair<QString, QString>>& fields) {
    QString data;
    for (const auto& [name, value] : fields) data += "<" + name + ">" + value.toHtmlEscaped() + "</" + name + ">";
    return ("<?xml version=\"1.0\"?>\r\n<message><type>response</type><responseType>" + word +
            "</responseType><data>" + data + "</data></message>\r\n")
        .toUtf8();
}

NameDialogAnswers::NameDialogAnswers(QList<std::optional<QString>> answers)
    : answers_(std::move(answers)), timer_(new QTimer(this)) {
    connect(timer_, &QTimer::timeout, this, &NameDialogAnswers::Poll);
    timer_->start(5);
}

NameDialogAnswers::~NameDialogAnswers() = default;

// Runs every 5 ms, also inside the event loop of a modal dialog, which is how a dialog gets
// answered while the test's own call is still waiting. With no answers left, a dialog stays open.
void NameDialogAnswers::Poll() {
    auto* dialog = qobject_cast<TNameForm*>(ProgramDialogs().nameDialog);
    if (!dialog || !dialog->isVisible() || answers_.isEmpty()) return;
    // Taken off the list before the dialog closes, so a Poll that runs during the click finds the
    // next answer and not this one again.
    const std::optional<QString> answer = answers_.takeFirst();
    captions << dialog->windowTitle();
    if (!answer) {
        dialog->reject();
        return;
    }
    dialog->NameEdit->setText(*answer);
    dialog->OKBitBtn->click();
}

void ClickConnect(TLoginForm& login, quint16 port, const QString& user, const QString& password) {
    login.IPLabeledEdit->setText("127.0.0.1");
    login.PortLabeledEdit->setText(QString::number(port));
    login.UsernameLabeledEdit->setText(user);
    login.PasswordLabeledEdit->setText(password);
    QTest::mouseClick(login.ConnectBitBtn, Qt::LeftButton);
}

// Relies on the login finishing within the click: without a main window right afterwards it counts
// as failed. Null also comes back when the window is not painted within 5 s or goes away during
// the wait.
TPLGUIMainForm* LogInThrough(TLoginForm& login, quint16 port, const QString& user, const QString& password) {
    ClickConnect(login, port, user, password);
    if (!PLGUIMainForm) return nullptr;
    // The window shows its last page once it is first painted.
    if (!QTest::qWaitFor([] { return !PLGUIMainForm || !PLGUIMainForm->firstPaint; }, 5000)) return nullptr;
    return PLGUIMainForm;
}

WindowTestSession::WindowTestSession() = default;
WindowTestSession::~WindowTestSession() { CloseWindowSession(); }

// The home folder is switched first, so that settings looked up by the objects built after it land
// in the temporary folder.
void WindowTestSession::OpenWindowSession(int transferTimeoutMs) {
    home = std::make_unique<TestHome>();
    client = std::make_unique<AdminClient>();
    client->SetTransferTimeout(transferTimeoutMs);
    boxes = std::make_unique<RecordingBoxes>();
    keyring = std::make_unique<MemoryPasswordStore>();
}

// The main window closes while the client, boxes and password store it may use still exist, and
// the environment is restored last. A second call finds only null pointers and does nothing.
void WindowTestSession::CloseWindowSession() {
    if (PLGUIMainForm) PLGUIMainForm->FileCloseMenuClick();
    login.reset();
    keyring.reset();
    boxes.reset();
    client.reset();
    home.reset();
}

ScriptedEngineFixture::ScriptedEngineFixture() = default;
ScriptedEngineFixture::~ScriptedEngineFixture() { TearDownSession(); }

// Puts the script, tables and flags back to their defaults, so a test changes them after this call
// and before LogIn. False means that the engine could not listen.
bool ScriptedEngineFixture::SetUpSession() {
    OpenWindowSession(5000);
    engine = std::make_unique<FakeEngine>();
    ftpNames = "alpha";
    httpNames = "web";
    super = true;
    recordLogin = false;
    replies.clear();
    dropped.clear();
    undefined.clear();
    script = nullptr;
    words.clear();
    requestBodies.clear();
    recording = false;
    engine->handler = [this](const QByteArray& body) { return Answer(body); };
    return engine->Listen();
}

void ScriptedEngineFixture::TearDownSession() {
    // The engine is still there while the windows close, so requests they send at that point can
    // be answered. CloseWindowSession then finds these windows gone and releases the rest.
    if (PLGUIMainForm) PLGUIMainForm->FileCloseMenuClick();
    login.reset();
    engine.reset();
    CloseWindowSession();
}

TPLGUIMainForm* ScriptedEngineFixture::LogIn() {
    login = std::make_unique<TLoginForm>(TheAdminClient());
    login->show();
    // Record empties the lists. Called before the login it keeps the login's own requests; called
    // after it, the lists hold only what follows.
    if (recordLogin) Record();
    TPLGUIMainForm* main = LogInThrough(*login, engine->Port(), "Root", "secret");
    if (!recordLogin) Record();
    return main;
}

void ScriptedEngineFixture::Record() {
    words.clear();
    requestBodies.clear();
    recording = true;
}

// Gives "" for an empty element and "<absent>" for a missing one; no real value can be mistaken
// for the latter, since a match never contains "<". The name becomes part of the pattern, so it
// must hold no special characters of regular expressions.
QString ScriptedEngineFixture::Field(const QByteArray& body, const QString& name) {
    // Inside the data element (the head carries the administrator's fields).
    const QString text = QString::fromUtf8(body);
    QRegularExpression pattern("<" + name + ">([^<]*)</" + name + ">");
    const auto match = pattern.match(text, std::max<qsizetype>(0, text.indexOf("<data>")));
    if (!match.hasMatch())
        return text.indexOf("<" + name + "/>", text.indexOf("<data>")) >= 0 ? QString("") : QStringLiteral("<absent>");
    QString value = match.captured(1);
    // Only carriage returns are decoded, in the three spellings listed; other entities stay as
    // they were sent.
    value.replace("&#13;", "\r").replace("&#xD;", "\r").replace("&#xd;", "\r");
    return value;
}

// The first rule that fits wins: dropped, wrong credentials, INITIALIZE, undefined, script,
// replies, then a plain "true" result. So a word in both undefined and replies gets the error, and
// a script that returns nothing leaves the word to replies.
FakeAnswer ScriptedEngineFixture::Answer(const QByteArray& body) {
    const QString word = FakeEngine::WordOf(body);
    if (recording) {
        words << word;
        requestBodies << body;
    }
    if (dropped.contains(word)) return FakeAnswer{200, {}, true};
    // Compared as literal text, so both elements must stand side by side in this order, with the
    // name and password that LogIn types.
    if (!body.contains("<username>Root</username><password>secret</password>"))
        return FakeAnswer{200, FakeEngine::Reply("ERROR", {{"errorMessage",
                                                            "Authentication Error; username and/or password wrong."}})};
    if (word == "INITIALIZE")
        return FakeAnswer{200, FakeEngine::Reply(word, {{"ftpServerNameList", ftpNames},
                                                        {"httpServerNameList", httpNames},
                                                        {"engineVersion", "11.0"},
                                                        {"adminServerIP", "0.0.0.0"},
                                                        {"adminServerPort", "30000"},
                                                        {"adminSecureServerPort", "30001"},
                                                        {"IPStatusString", "LAN: 127.0.0.1"},
                                                        {"adminIsSuper", super ? "true" : "false"}})};
    if (undefined.contains(word))
        return FakeAnswer{200, FakeEngine::Reply("ERROR", {{"errorMessage", "Command Not Defined: " + word}})};
    if (script)
        if (std::optional<FakeAnswer> answer = script(word, body)) return *answer;
    if (replies.contains(word)) return FakeAnswer{200, FakeEngine::Reply(word, replies.value(word))};
    return FakeAnswer{200, FakeEngine::Reply(word, {{"result", "true"}})};
}

// Needs the openssl program on the path; if it cannot be started, the result is false. The
// certificate is self-signed and valid for two days, and "-nodes" leaves the key unencrypted so
// that QSslKey reads it without a pass phrase. The key type given to QSslKey must match the
// "rsa:2048" asked for here.
bool MakeCertificate(const QString& folder, const QString& name, QSslCertificate& certificate, QSslKey& key) {
    const QString certPath = folder + "/" + name + ".crt";
    const QString keyPath = folder + "/" + name + ".key";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath, "-out", certPath,
                              "-days", "2", "-subj", "/CN=127.0.0.1"});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) return false;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
    certificate = QSslCertificate(certFile.readAll());
    key = QSslKey(keyFile.readAll(), QSsl::Rsa);
    return !certificate.isNull() && !key.isNull();
}

}  // namespace tellar::test
