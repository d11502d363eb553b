/*
 * Fetches a short text over HTTP or HTTPS, takes its first line as the newest version and gives
 * the caller's handler an outcome. Start returns while the request is under way and the answer
 * comes through the event loop, but an empty or unusable address is answered inside the call
 * itself. running_ is set from the request to its reply, which keeps it to one check at a time.
 */
#include "gui/app/UpdateChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "gui/app/ProgramAddresses.h"

namespace tellar {

UpdateChecker::UpdateChecker() : http_(std::make_unique<QNetworkAccessManager>()) {}

UpdateChecker::~UpdateChecker() {
    // A check still running ends without calling back into its owner.
    for (QNetworkReply* reply : http_->findChildren<QNetworkReply*>()) reply->disconnect(this);
}

QString UpdateChecker::InformationHost() const { return QUrl(ReadProgramAddress(address::UpdateInfo)).host(); }

// A missing part counts as 0, and so does one that is not a number: "1.10" is above "1.9" because
// 10 > 9, and "2" equals "2.0".
int UpdateChecker::CompareVersions(const QString& a, const QString& b) {
    const QStringList pa = a.trimmed().split('.');
    const QStringList pb = b.trimmed().split('.');
    for (int i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long x = i < pa.size() ? pa[i].toLongLong() : 0;
        const long long y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void UpdateChecker::Start(const QString& currentVersion, std::function<void(Outcome, const QString&)> handler) {
    const QUrl url(ReadProgramAddress(address::UpdateInfo));
    if (url.isEmpty() || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        handler(Outcome::NoAddress, QString());
        return;
    }
    // A call during a running check is dropped, and its handler is not called.
    if (running_) return;
    running_ = true;
    QNetworkRequest request(url);
    request.setTransferTimeout(30000);
    QNetworkReply* reply = http_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, currentVersion, handler] {
        // Cleared before the handler runs, so the handler may start another check.
        running_ = false;
        reply->deleteLater();
        switch (reply->error()) {
            case QNetworkReply::NoError:
                break;
            case QNetworkReply::ConnectionRefusedError:
            case QNetworkReply::HostNotFoundError:
            case QNetworkReply::TimeoutError:
            // An expired transfer timeout aborts the reply, which can arrive here as a cancelled
            // operation.
            case QNetworkReply::OperationCanceledError:
            case QNetworkReply::TemporaryNetworkFailureError:
            case QNetworkReply::NetworkSessionFailedError:
            case QNetworkReply::UnknownNetworkError:
                handler(Outcome::HostUnreachable, QString());
                return;
            default:
                handler(Outcome::NoInformation, QString());
                return;
        }
        const QString body = QString::fromUtf8(reply->read(4096));
        const QString newest = body.section('\n', 0, 0).trimmed();
        if (newest.isEmpty()) {
            handler(Outcome::NoInformation, QString());
            return;
        }
        if (CompareVersions(newest, currentVersion) > 0)
            handler(Outcome::NewerVersion, newest);
        else
            handler(Outcome::NoUpdate, newest);
    });
}

}  // namespace tellar
