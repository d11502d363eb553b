// The certificate files of a server as its settings file keeps them: keys
// "CertFile", "PrivateKey" and "PassPhrase" (scrambled) of the section
// "EncryptionSettings".
//
// The Default FTP server and the Default web server keep these keys in the
// same section of the same file ("PelliforServer.ini"). Each server remembers
// the values it read or last wrote, and writes a key only when its own value
// differs from that or the file lacks the key, so that a certificate the
// other server stored meanwhile (one assigned to the web server in the
// administration program, say) is not overwritten by a value that never
// changed.
#pragma once

#include <string>

namespace tellar {

class IniFile;

struct tlsFiles {
    std::string CertFile;
    std::string PrivateKey;
    std::string PassPhrase;  // in clear
};

class storedTlsFiles {
public:
    // The values just read from the file.
    void Remember(const tlsFiles& read) { stored_ = read; }
    // Writes the keys whose value changed (or that the file lacks) into the
    // section, then remembers now.
    void Write(IniFile& ini, const std::string& section, const tlsFiles& now);

private:
    tlsFiles stored_;
};

}  // namespace tellar
