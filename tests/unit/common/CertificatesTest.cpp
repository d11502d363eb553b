/*
 * Checks CreateSelfSignedCertificate by running the openssl command line tool on the key and
 * certificate files it writes, so the result is judged by a separate program. Make fills in a
 * fixed subject and lets tests vary the key size, country and validity, and RunCommand returns
 * what openssl prints. The tests need openssl on the PATH, and the text comparisons depend on its
 * output format. Each test works in its own TempFolder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/stat.h>

#include "TempFolder.h"
#include "common/Certificates.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Output (stdout and stderr) of a command line; the paths come from the test.
std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    // The shell runs this line, so callers put paths in single quotes. Joining stderr to stdout
    // lets a failed check show openssl's own message.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // status is not touched on this path. Callers start it at -1, so a command that never ran does
    // not pass as success.
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // This is a wait status, not a plain exit code, and it is 0 only when the command ended
    // normally with code 0. The output is read to its end first, since closing early could stop a
    // command that is still writing.
    int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

// The subject values given here must agree with the name string in CertificatePassesOpenssl and
// the subject in RefusedEntryIsLeftOut.
bool Make(const std::string& key, const std::string& cert, int bits, std::string& error,
          const std::string& country = "DE", int days = 365) {
    return CreateSelfSignedCertificate(key, cert, bits, country, "Bavaria", "Munich", "Example Org", "IT",
                                       "ftp.example.test", "admin@example.test", error, days);
}

}  // namespace

TEST(Certificates, CertificatePassesOpenssl) {
    TempFolder dir;
    std::string key = dir.Path("server.key"), cert = dir.Path("server.crt"), error;
    ASSERT_TRUE(Make(key, cert, 2048, error)) << error;
    EXPECT_EQ(error, "");

    int status = -1;
    std::string text = RunCommand("openssl x509 -noout -text -in '" + cert + "'", &status);
    ASSERT_EQ(status, 0) << text;
    // X.509 counts versions from 0, so the stored value 2 means version 3.
    EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
    EXPECT_NE(text.find("Exponent: 65537"), std::string::npos);
    const std::string name =
        "CN = ftp.example.test, C = DE, ST = Bavaria, L = Munich, O = Example Org, OU = IT, "
        "emailAddress = admin@example.test";
    EXPECT_NE(text.find("Subject: " + name), std::string::npos) << text;
    // Issuer and subject are equal because the certificate is self-signed.
    EXPECT_NE(text.find("Issuer: " + name), std::string::npos);

    std::string check = RunCommand("openssl pkey -check -noout -in '" + key + "'", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("Key is valid"), std::string::npos) << check;

    // The certificate carries the key's public half.
    std::string fromCert = RunCommand("openssl x509 -noout -pubkey -in '" + cert + "'");
    std::string fromKey = RunCommand("openssl pkey -pubout -in '" + key + "'");
    EXPECT_EQ(fromCert, fromKey);

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask removes the file type bits. The private key may be read and written by its owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Certificates, SerialIsRandomAndPositive) {
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(Make(dir.Path("a.key"), dir.Path("a.crt"), 2048, error)) << error;
    std::string first = RunCommand("openssl x509 -noout -serial -in '" + dir.Path("a.crt") + "'");
    // The same paths again: both files are replaced.
    ASSERT_TRUE(Make(dir.Path("a.key"), dir.Path("a.crt"), 2048, error)) << error;
    std::string second = RunCommand("openssl x509 -noout -serial -in '" + dir.Path("a.crt") + "'");
    ASSERT_EQ(first.rfind("serial=", 0), 0u) << first;
    // Both runs had the same inputs, so equal serials would mean the number is derived from them
    // or fixed.
    EXPECT_NE(first, second);
    EXPECT_NE(first, "serial=00\n");
    // Positive: the DER integer's top bit is clear, which openssl shows as no
    // leading sign; a negative serial would print with "-".
    EXPECT_EQ(first.find('-'), std::string::npos);
    std::string text = RunCommand("openssl x509 -noout -text -in '" + dir.Path("a.crt") + "'");
    EXPECT_EQ(text.find("(Negative)"), std::string::npos);
}

TEST(Certificates, SmallKeySizeIsRaised) {
    TempFolder dir;
    std::string error;
    // Sizes that are too small, zero or negative are raised to 2048 bits and not refused.
    for (int bits : {512, 0, -5}) {
        ASSERT_TRUE(Make(dir.Path("s.key"), dir.Path("s.crt"), bits, error)) << error;
        std::string text = RunCommand("openssl x509 -noout -text -in '" + dir.Path("s.crt") + "'");
        EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << bits;
    }
}

TEST(Certificates, ValidityDays) {
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(Make(dir.Path("v.key"), dir.Path("v.crt"), 2048, error, "DE", 10)) << error;
    int status = -1;
    // Valid now, still in 9 days, no longer in 11 days.
    RunCommand("openssl x509 -noout -checkend 777600 -in '" + dir.Path("v.crt") + "'", &status);
    // checkend exits with 0 if the certificate is still valid after that many seconds: 9 days are
    // 9 * 86400 = 777600.
    EXPECT_EQ(status, 0);
    // 11 * 86400 = 950400 seconds lie beyond the 10 days requested.
    RunCommand("openssl x509 -noout -checkend 950400 -in '" + dir.Path("v.crt") + "'", &status);
    EXPECT_NE(status, 0);
    // A validity of zero days is refused with an error, unlike a small key size, which is
    // corrected.
    EXPECT_FALSE(Make(dir.Path("w.key"), dir.Path("w.crt"), 2048, error, "DE", 0));
    EXPECT_NE(error, "");
}

TEST(Certificates, RefusedEntryIsLeftOut) {
    TempFolder dir;
    std::string error;
    // A country entry may have only two letters. The longer text is dropped from the subject, and
    // the certificate is still made.
    ASSERT_TRUE(Make(dir.Path("c.key"), dir.Path("c.crt"), 2048, error, "Germany")) << error;
    std::string subject = RunCommand("openssl x509 -noout -subject -in '" + dir.Path("c.crt") + "'");
    EXPECT_EQ(subject.find("C = "), std::string::npos) << subject;
    EXPECT_NE(subject.find("CN = ftp.example.test, ST = Bavaria"), std::string::npos) << subject;
}

TEST(Certificates, MissingFolderWritesNothing) {
    TempFolder dir;
    // The key path is fine and only the certificate path fails. The old key must survive, or it
    // would be replaced by one that has no certificate.
    ASSERT_EQ(WriteFileAtomic(dir.Path("old.key"), "old key", 0600), 0);
    std::string error;
    std::string badCert = dir.Path("missing/x.crt");
    EXPECT_FALSE(Make(dir.Path("old.key"), badCert, 2048, error));
    EXPECT_EQ(error, "Failed to open output file: " + badCert);
    std::string kept;
    ASSERT_EQ(ReadWholeFile(dir.Path("old.key"), kept), 0);
    EXPECT_EQ(kept, "old key");
    // No temporary files are left behind.
    std::string listing = RunCommand("ls -A '" + dir.Folder() + "'");
    EXPECT_EQ(listing, "old.key\n");
    // With the key path at fault, the message names that path, so the user sees which of the two
    // failed.
    std::string badKey = dir.Path("nope/x.key");
    EXPECT_FALSE(Make(badKey, dir.Path("x.crt"), 2048, error));
    EXPECT_EQ(error, "Failed to open output file: " + badKey);
}
