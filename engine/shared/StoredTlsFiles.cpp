/*
 * Compares the certificate settings in clear with the copy remembered from the last read or write,
 * and replaces only the keys that differ or are absent.
 */
#include "engine/shared/StoredTlsFiles.h"

#include "common/SettingsFiles.h"
#include "platform/IniFile.h"

namespace tellar {

void storedTlsFiles::Write(IniFile& ini, const std::string& section, const tlsFiles& now) {
    auto put = [&](const char* key, const std::string& value, const std::string& stored, const std::string& text) {
        if (value != stored || !ini.ValueExists(section, key)) ini.WriteString(section, key, text);
    };
    put("CertFile", now.CertFile, stored_.CertFile, now.CertFile);
    put("PrivateKey", now.PrivateKey, stored_.PrivateKey, now.PrivateKey);
    // Compared in clear; only the text written is scrambled.
    put("PassPhrase", now.PassPhrase, stored_.PassPhrase, ScramblePassword(now.PassPhrase));
    stored_ = now;
}

}  // namespace tellar
