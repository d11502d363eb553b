// The engine update check: reads the newest version number from the
// information address (first line of its text) and compares it with the
// engine's. It never downloads or installs anything: a newer version sends
// the administrator to the download address. Both addresses are settings
// (gui/app/ProgramAddresses.h), empty by default.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tellar {

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    enum class Outcome { NewerVersion, NoUpdate, NoInformation, HostUnreachable, NoAddress };

    UpdateChecker();
    ~UpdateChecker() override;

    // Starts a check against the version; the handler runs once with the
    // outcome and, for a newer version, its number.
    void Start(const QString& currentVersion, std::function<void(Outcome, const QString&)> handler);
    bool Running() const { return running_; }
    // Host name of the information address, for the unreachable message.
    QString InformationHost() const;

    // Dotted version numbers compared part by part as numbers.
    static int CompareVersions(const QString& a, const QString& b);

private:
    std::unique_ptr<QNetworkAccessManager> http_;
    bool running_ = false;
};

}  // namespace tellar
