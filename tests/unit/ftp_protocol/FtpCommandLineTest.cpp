/*
 * Checks the text handling of an FTP control connection: cutting Telnet commands out of a line,
 * splitting it into keyword and parameters, reading the six numbers of a PORT argument and
 * doubling quotes in a folder name. Every test calls one free function on fixed texts, so no state
 * is shared and the order of the tests does not matter.
 */
#include "engine/ftp/protocol/FtpCommandLine.h"

#include <gtest/gtest.h>

using namespace tellar;

TEST(FtpCommandLine, TelnetCommandsAreDropped) {
    const std::string iac(1, '\xff');
    EXPECT_EQ(StripTelnetCommands("NO" + iac + "\xf4" + "OP"), "NOOP");
    // The literals stay apart because a hex escape takes in every hex digit after it: joined, the
    // A and B of ABOR would become part of the escape.
    EXPECT_EQ(StripTelnetCommands(iac + "\xf2" + "ABOR"), "ABOR");
    // A doubled IAC stands for one data byte of 255, so one of the two must survive.
    EXPECT_EQ(StripTelnetCommands("a" + iac + iac + "b"), "a" + iac + "b");
    EXPECT_EQ(StripTelnetCommands("NOOP" + iac), "NOOP");  // a trailing IAC alone
    EXPECT_EQ(StripTelnetCommands("plain"), "plain");
}

TEST(FtpCommandLine, KeywordAndParameters) {
    struct Case {
        const char* line;
        const char* keyword;
        const char* params;
    } cases[] = {
        {"  noop  x ", "NOOP", "x "},
        {"NOOP", "NOOP", ""},
        {"\tstor a  b.txt", "STOR", "a  b.txt"},
        {"   ", "", ""},
        {"  *weird line", "", "*weird line"},
        {"\r", "", "\r"},
        {"MD5 file", "MD5", "file"},
        {"STOR/x", "STOR", "/x"},
    };
    for (const Case& c : cases) {
        const FtpCommandParts parts = SplitCommandLine(c.line);
        EXPECT_EQ(parts.keyword, c.keyword) << c.line;
        // Only blanks before the parameters are dropped: "x " keeps its trailing space and "a
        // b.txt" both inner ones.
        EXPECT_EQ(parts.params, c.params) << c.line;
    }
}

TEST(FtpCommandLine, PortArguments) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"127,0,0,1,19,137", true, "127.0.0.1", 19 * 256 + 137},
        {" 10 , 0,0 ,9, 4 ,1 ", true, "10.0.0.9", 1025},
        {"255,255,255,255,255,255", true, "255.255.255.255", 65535},
        {"127,0,0,1,19", false, "", 0},        // five numbers
        {"", false, "", 0},                    // none
        {"127,0,0,1,19,137,5", false, "", 0},  // seven
        {"127,0,0,1,1a,137", false, "", 0},    // a letter
        {"127,0,0,256,19,137", false, "", 0},  // above 255
        {"127,0,0,1,,137", false, "", 0},      // an empty number
        {"-1,0,0,1,19,137", false, "", 0},
        {"127.0.0.1,19,137", false, "", 0},
    };
    for (const Case& c : cases) {
        FtpPortTarget target;
        EXPECT_EQ(ParsePortArgument(c.text, target), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(target.address, c.address) << c.text;
            // The port is the fifth number times 256 plus the sixth, so "4 ,1" gives 1025.
            EXPECT_EQ(target.port, c.port) << c.text;
        }
    }
}

TEST(FtpCommandLine, QuotesInFolderNamesAreDoubled) {
    EXPECT_EQ(QuoteFolderName("/a\"b/"), "/a\"\"b/");
    EXPECT_EQ(QuoteFolderName("/"), "/");
}
