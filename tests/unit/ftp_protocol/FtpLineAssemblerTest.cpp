#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/protocol/FtpLineAssembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace tellar;

namespace {

// Feeds the assembler from queued chunks, one chunk (or as much of it as the
// assembler asks for) per data-available event.
struct Feeder {
    std::deque<std::string> chunks;
    std::vector<std::string> lines;

    void Event(FtpLineAssembler& a) {
        a.OnDataAvailable(
            [this](char* buf, int len) -> int {
                if (chunks.empty()) return 0;
                std::string& c = chunks.front();
                const int n = std::min<int>(len, static_cast<int>(c.size()));
                std::memcpy(buf, c.data(), static_cast<size_t>(n));
                c.erase(0, static_cast<size_t>(n));
                if (c.empty()) chunks.pop_front();
                return n;
            },
            [this](const char* line, int len) {
                lines.emplace_back(line, static_cast<size_t>(len));
                return true;
            });
    }
    void Send(FtpLineAssembler& a, std::string chunk) {
        chunks.push_back(std::move(chunk));
        Event(a);
    }
};

// A receive that takes what it can of data (and removes it from there).
FtpLineAssembler::Receive TakeFrom(std::string& data) {
    return [&data](char* buf, int len) {
        const int n = std::min<int>(len, static_cast<int>(data.size()));
        std::memcpy(buf, data.data(), static_cast<size_t>(n));
        data.erase(0, static_cast<size_t>(n));
        return n;
    };
}

}  // namespace

TEST(FtpLineAssembler, TwoLinesInOneReceiveAreHandedOnInOrder) {
    FtpLineAssembler a;
    Feeder f;
    f.Send(a, "USER bob\r\nPASS secret\r\n");
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], "USER bob");
    EXPECT_EQ(f.lines[1], "PASS secret");
    EXPECT_EQ(a.RcvCnt(), 0);
}

TEST(FtpLineAssembler, LineSplitOverReceivesIsHandedOnOnceItsLfArrives) {
    FtpLineAssembler a;
    Feeder f;
    f.Send(a, "NO");
    f.Send(a, "OP x\r");
    EXPECT_TRUE(f.lines.empty());
    f.Send(a, "\nLIST");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], "NOOP x");
    EXPECT_EQ(a.RcvCnt(), 4);  // "LIST" waits for its line end
}

TEST(FtpLineAssembler, LineEnds) {
    struct Case {
        std::string input;
        std::string line;
    } cases[] = {
        {"NOOP\r\n", "NOOP"},
        {"NOOP\n", "NOOP"},
        {"\r\n", ""},  // an empty line carries no CR on to the dispatcher
        {"\n", ""},
        {"A\rB\r\n", "A\rB"},
    };
    for (const Case& c : cases) {
        FtpLineAssembler a;
        Feeder f;
        f.Send(a, c.input);
        ASSERT_EQ(f.lines.size(), 1u) << c.input;
        EXPECT_EQ(f.lines[0], c.line);
    }
}

TEST(FtpLineAssembler, FullBufferWithoutLineEndBecomesOver) {
    FtpLineAssembler a(2048);
    Feeder f;
    f.Send(a, std::string(2046, 'a'));
    EXPECT_TRUE(f.lines.empty());
    EXPECT_EQ(a.RcvCnt(), 2046);
    f.Send(a, "b");  // now 2047 bytes without LF
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], "OVER");
    EXPECT_EQ(a.RcvCnt(), 0);
}

TEST(FtpLineAssembler, OverflowOfABufferSmallerThanTheOverLine) {
    // "OVER" CR LF is six bytes; a smaller buffer must not receive them (the
    // sanitizer build catches a write past its end).
    for (int size : {2, 3, 5, 6}) {
        FtpLineAssembler a(size);
        Feeder f;
        f.Send(a, std::string(static_cast<size_t>(size - 1), 'z'));
        ASSERT_EQ(f.lines.size(), 1u) << size;
        EXPECT_EQ(f.lines[0], "OVER");
        EXPECT_EQ(a.RcvCnt(), 0);
        f.Send(a, "\n");
        ASSERT_EQ(f.lines.size(), 2u) << size;
        EXPECT_EQ(f.lines[1], "");
    }
}

TEST(FtpLineAssembler, LongestLineHandedOnIsSizeLessTwo) {
    FtpLineAssembler a(64);
    Feeder f;
    f.Send(a, std::string(62, 'x') + "\n");
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], std::string(62, 'x'));
}

TEST(FtpLineAssembler, HandlerCanStopFurtherLines) {
    FtpLineAssembler a;
    std::vector<std::string> lines;
    std::string data = "QUIT\r\nNOOP\r\n";
    a.OnDataAvailable(
        [&](char* buf, int len) {
            const int n = std::min<int>(len, static_cast<int>(data.size()));
            std::memcpy(buf, data.data(), static_cast<size_t>(n));
            data.clear();
            return n;
        },
        [&](const char* line, int len) {
            lines.emplace_back(line, static_cast<size_t>(len));
            return false;
        });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "QUIT");
}

TEST(FtpLineAssembler, SizeCannotChangeWhileBytesAreHeld) {
    FtpLineAssembler a;
    Feeder f;
    f.Send(a, "PAR");
    try {
        a.SetRcvSize(8192);
        FAIL() << "size changed with bytes held";
    } catch (const EFtpCtrlSocketException& e) {
        EXPECT_STREQ(e.what(), "Data in buffer, can't change size");
    }
    f.Send(a, "T\n");
    a.SetRcvSize(8192);
    EXPECT_EQ(a.RcvSize(), 8192);
}

// The buffer's room is taken while part of a line waits and given back once
// every complete line has been handed on: a session between commands holds
// none, and nothing of a line is lost across the release.
TEST(FtpLineAssembler, RoomIsHeldOnlyWhileAPartOfALineWaits) {
    FtpLineAssembler a(8192);
    Feeder f;
    EXPECT_FALSE(a.HoldsRoom());
    f.Send(a, "USER bob\r\n");
    EXPECT_FALSE(a.HoldsRoom());
    f.Send(a, "PASS sec");
    EXPECT_TRUE(a.HoldsRoom());
    EXPECT_EQ(a.RcvCnt(), 8);
    f.Send(a, "ret\r\nCWD /a");
    EXPECT_TRUE(a.HoldsRoom());
    f.Send(a, "\r\n");
    EXPECT_FALSE(a.HoldsRoom());
    EXPECT_EQ(f.lines, (std::vector<std::string>{"USER bob", "PASS secret", "CWD /a"}));
    // A receive that brings nothing leaves no room taken either.
    f.Event(a);
    EXPECT_FALSE(a.HoldsRoom());
}

TEST(FtpLineAssembler, LinesHeldBackByAStoppingHandlerKeepTheirRoomUntilHandedOn) {
    FtpLineAssembler a;
    std::vector<std::string> lines;
    std::string data = "PASV\r\nLIST\r\nNO";
    bool stop = true;
    auto handler = [&](const char* line, int len) {
        lines.emplace_back(line, static_cast<size_t>(len));
        return !stop;
    };
    a.OnDataAvailable(TakeFrom(data), handler);
    EXPECT_EQ(lines, (std::vector<std::string>{"PASV"}));
    EXPECT_TRUE(a.HoldsRoom());
    stop = false;
    a.ProcessHeld(handler);
    EXPECT_EQ(lines, (std::vector<std::string>{"PASV", "LIST"}));
    EXPECT_TRUE(a.HoldsRoom());  // "NO" waits for its line end
    EXPECT_EQ(a.RcvCnt(), 2);
    Feeder f;
    f.Send(a, "OP\r\n");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"NOOP"}));
    EXPECT_FALSE(a.HoldsRoom());
}

// A handler may change the buffer's size once the last held line was handed
// on (the room is already given back then), and the next line uses it.
TEST(FtpLineAssembler, HandlerMayChangeTheSizeAfterTheLastHeldLine) {
    FtpLineAssembler a(16);
    Feeder f;
    std::vector<std::string> lines;
    std::string data = "SITE BIG\r\n";
    a.OnDataAvailable(TakeFrom(data), [&](const char* line, int len) {
        lines.emplace_back(line, static_cast<size_t>(len));
        a.SetRcvSize(4096);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"SITE BIG"}));
    EXPECT_EQ(a.RcvSize(), 4096);
    const std::string longer(1000, 'x');
    f.Send(a, "STOR " + longer + "\r\n");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"STOR " + longer}));
}
