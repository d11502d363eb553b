// Shared enumerations of the FTP protocol engine: login states, TLS states of
// a control connection, command codes and the option sets.
#pragma once

#include <cstdint>

namespace tellar {

enum class TFtpCtrlState { ftpcInvalid, ftpcWaitingUserCode, ftpcWaitingPassword, ftpcReady, ftpcWaitingAnswer };

enum class TCurFtpSslType {
    curftpSslNone,
    curftpAuthSsl,
    curftpAuthTls,
    curftpAuthTlsP,
    curftpAuthTlsC,
    curftpImplizitSsl
};

// Code of the command being handled (CurCmdType). 19 is never set.
namespace FtpCmd {
constexpr uint8_t PORT = 0, STOR = 1, RETR = 2, CWD = 3, XPWD = 4, PWD = 5, USER = 6, PASS = 7,
                  LIST = 8, RMD = 9, TYPE = 10, SYST = 11, QUIT = 12, DELE = 13, RNFR = 14, MKD = 15,
                  RNTO = 16, NOOP = 17, NLST = 18, CDUP = 20, SIZE = 21, REST = 22, APPE = 23,
                  STRU = 24, MDTM = 25, STOU = 26, FEAT = 27, MLST = 28, MLSD = 29, MFMT = 30,
                  MD5 = 31, AUTH = 32, CCC = 33, PBSZ = 34, PROT = 35;

inline bool IsUpload(uint8_t code) { return code == STOR || code == APPE || code == STOU; }
inline bool IsDownload(uint8_t code) {
    return code == RETR || code == LIST || code == NLST || code == MLSD;
}
}  // namespace FtpCmd

// Per-connection folder options (read only by the stock change-folder rule).
struct TFtpOptions {
    bool ftpcUNC = false;
    bool ftpCwdCheck = false;
    bool ftpCdupHome = false;
};

// Server options copied into every accepted connection.
struct TFtpsOptions {
    bool ftpsCwdCheck = false;
    bool ftpsCdupHome = false;
};

// Accepted AUTH types, or implicit TLS.
struct TFtpSslTypes {
    bool ftpAuthSsl = false;
    bool ftpAuthTls = false;
    bool ftpAuthTlsP = false;
    bool ftpAuthTlsC = false;
    bool ftpImplizitSsl = false;

    bool Empty() const { return !ftpAuthSsl && !ftpAuthTls && !ftpAuthTlsP && !ftpAuthTlsC && !ftpImplizitSsl; }
    bool AnyExplicit() const { return ftpAuthSsl || ftpAuthTls || ftpAuthTlsP || ftpAuthTlsC; }
    bool operator==(const TFtpSslTypes&) const = default;
};

}  // namespace tellar
