// A real engine for the window tests: started in a temporary folder with the
// settings files a test writes, on loopback ports, and stopped by SIGTERM.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <string>

#include "common/PLData.h"

namespace tellar::test {

class EngineFixture {
public:
    EngineFixture();
    ~EngineFixture();
    // The program folder, with its trailing "/".
    QString Home() const { return dir_.path() + "/"; }
    // Writes a file of the program folder (owner-only, like the engine's own).
    bool WriteFile(const QString& name, const QString& text) const;
    bool WriteFile(const QString& name, const QByteArray& bytes) const;
    // The settings of an engine with one FTP server "Main" and one web
    // server "Web1" (its secure listener off), all on loopback; the IP
    // lookup goes to a closed port.
    bool WriteMainAndWeb1(quint16 adminPort, quint16 ftpPort, quint16 webPort, quint16 securePort) const;
    // Starts the engine and waits until its administration port answers.
    bool Start(quint16 adminPort, QString& why);
    void Stop();
    bool Running() const { return process_.state() == QProcess::Running; }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// One administration request straight over a socket of its own, beside the
// program's client (which a test must leave to the windows). An empty reply
// word when nothing came back.
PLData AskEngine(quint16 adminPort, const PLData& request, const std::string& user = "Root",
                 const std::string& password = "");

// Connects to a loopback port; true when something listens there.
bool PortOpen(quint16 port, int timeoutMs = 2000);

}  // namespace tellar::test
