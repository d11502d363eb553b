// Two servers that keep their certificate keys in one section: each writes
// only what it changed, so neither undoes the other's certificate.
#include <gtest/gtest.h>

#include "common/SettingsFiles.h"
#include "engine/shared/StoredTlsFiles.h"
#include "platform/IniFile.h"

using namespace tellar;

namespace {

constexpr const char* kSection = "EncryptionSettings";

}  // namespace

TEST(StoredTlsFiles, AServerWritesOnlyTheKeysItChanged) {
    IniFile ini("/nonexistent-folder-of-the-test/PelliforServer.ini");  // empty, never saved
    storedTlsFiles ftp, web;
    ftp.Remember({});
    web.Remember({});
    // A file without the keys gets them, empty.
    ftp.Write(ini, kSection, {});
    EXPECT_TRUE(ini.ValueExists(kSection, "CertFile"));
    EXPECT_EQ(ini.ReadString(kSection, "PrivateKey", "?"), "");
    // The web server is given a certificate; the FTP server, unchanged,
    // saves after it and leaves it in place.
    web.Write(ini, kSection, {"/etc/tellar/web.pem", "/etc/tellar/web.key", "secret"});
    ftp.Write(ini, kSection, {});
    EXPECT_EQ(ini.ReadString(kSection, "CertFile", ""), "/etc/tellar/web.pem");
    EXPECT_EQ(ini.ReadString(kSection, "PrivateKey", ""), "/etc/tellar/web.key");
    EXPECT_EQ(ScramblePassword(ini.ReadString(kSection, "PassPhrase", "")), "secret");
    // A value the FTP server changes itself is written, the others stay.
    ftp.Write(ini, kSection, {"/etc/tellar/ftp.pem", "", ""});
    EXPECT_EQ(ini.ReadString(kSection, "CertFile", ""), "/etc/tellar/ftp.pem");
    EXPECT_EQ(ini.ReadString(kSection, "PrivateKey", ""), "/etc/tellar/web.key");
    // And so back: a key cleared on purpose is cleared.
    web.Write(ini, kSection, {"/etc/tellar/web.pem", "", "secret"});
    EXPECT_EQ(ini.ReadString(kSection, "PrivateKey", "?"), "");
    EXPECT_EQ(ini.ReadString(kSection, "CertFile", ""), "/etc/tellar/ftp.pem");
}
