/*
 * Runs the engine program as a child process in a temporary folder and talks to it over loopback
 * sockets. A test writes the settings files first, because Start launches the engine on that
 * folder and then polls the administration port until it opens. AskEngine sends single requests
 * past the windows' own client, and Stop, which the destructor also calls, ends the process.
 */
#include "EngineFixture.h"

#include <QFile>
#include <QTcpSocket>
#include <QTest>
#include <csignal>

#include "LoopbackPort.h"
#include "common/AdminMessages.h"

namespace tellar::test {

EngineFixture::EngineFixture() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
}

EngineFixture::~EngineFixture() { Stop(); }

bool EngineFixture::WriteFile(const QString& name, const QString& text) const { return WriteFile(name, text.toUtf8()); }

bool EngineFixture::WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile file(Home() + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(bytes);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool EngineFixture::WriteMainAndWeb1(quint16 adminPort, quint16 ftpPort, quint16 webPort, quint16 securePort) const {
    const QString closed = "http://127.0.0.1:" + QString::number(FreeLoopbackPort()) + "/";
    return WriteFile("PelliforServer.ini",
                     "[AdminServer]\r\nIP=127.0.0.1\r\nPort=" + QString::number(adminPort) + "\r\nSecurePort=" +
                         QString::number(FreeLoopbackPort()) +
                         "\r\n[FTP Servers]\r\nCount=1\r\n0=Main\r\n[HTTP Servers]\r\nCount=1\r\n0=Web1\r\n"
                         "[ServerData]\r\nIPGetterDirectoryURL=" + closed + "\r\nIPGetterFallbackURLList=" + closed +
                         "\r\nIPGetterURLList=" + closed + "\r\n") &&
           WriteFile("FTP - Main - PLS.ini", "[ServerData]\r\nPort=" + QString::number(ftpPort) +
                                                 "\r\nUserSetServerIP=127.0.0.1\r\nServerFirstRun=0\r\n"
                                                 "StartServerOnNextRun=1\r\n") &&
           WriteFile("HTTP - Web1 - PLS.ini",
                     "[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=" + QString::number(webPort) +
                         "\r\nRunWebServerNextTime=1\r\nSecureWebServerPort=" + QString::number(securePort) +
                         "\r\nRunSecureWebServerNextTime=0\r\n");
}

bool EngineFixture::Start(quint16 adminPort, QString& why) {
    const QString program = QString::fromLocal8Bit(qgetenv("TELLAR_ENGINE"));
    if (program.isEmpty()) {
        why = QStringLiteral("TELLAR_ENGINE names the engine to start");
        return false;
    }
    process_.start(program, {"--home", Home()});
    if (!process_.waitForStarted(10000)) {
        why = QStringLiteral("the engine does not start");
        return false;
    }
    // Up to 200 probes with a 50 ms pause: about 10 s when connections are refused at once, up to
    // 30 s when each probe uses its full 100 ms. An engine that exits ends the loop early; qWait
    // runs the event loop, through which QProcess notices the exit.
    for (int attempt = 0; attempt < 200 && Running(); ++attempt) {
        if (PortOpen(adminPort, 100)) return true;
        QTest::qWait(50);
    }
    // The process may still be running here; Stop or the destructor ends it.
    why = QStringLiteral("the engine's administration port does not open");
    return false;
}

// Does nothing when no engine runs, so a test may call it ahead of the destructor. The engine gets
// 20 s to end after SIGTERM before it is killed.
void EngineFixture::Stop() {
    if (!Running()) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(20000)) process_.kill();
}

PLData AskEngine(quint16 adminPort, const PLData& request, const std::string& user, const std::string& password) {
    const QByteArray body = QByteArray::fromStdString(WriteRequestDocument(request, user, password));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, adminPort);
    if (!socket.waitForConnected(5000)) return PLData("", false);
    socket.write("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n"
                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The request asks for "Connection: close", so the answer ends where the engine closes the
    // connection; its Content-Length is not read. Ten seconds of silence end the loop too, and the
    // readAll after it takes what is left in the buffer.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    // The body starts 4 bytes past this position: with the blank line found at 120, it is cut from
    // 124.
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0) return PLData("", false);
    return ParseReplyDocument(answer.mid(end + 4).toStdString());
}

bool PortOpen(quint16 port, int timeoutMs) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    const bool open = probe.waitForConnected(timeoutMs);
    probe.abort();
    return open;
}

}  // namespace tellar::test
