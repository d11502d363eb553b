/*
 * Checks the state that one FTP control session keeps by itself: its counters, its current folder
 * and its peer's host name. Each test builds a session on an EventLoop and passes nullptr as the
 * second argument, so no server stands behind it. Calls go straight from the test thread while the
 * loop is not started. The last test does start it, because its lookup answers on the loop, and
 * there the session is created and destroyed on that loop as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/ftp/server/FtpServerClientClass.h"
#include "platform/DateTime.h"

using namespace tellar;

TEST(FtpSession, StartsEmpty) {
    EventLoop loop;
    ftpServerClientClass session(loop, nullptr);
    EXPECT_EQ(session.RcvSize(), 8192);
    EXPECT_EQ(session.SessionBytes, 0);
    EXPECT_EQ(session.CacheMode, 0);
    EXPECT_FALSE(session.CacheEntry);
    EXPECT_FALSE(session.LoggedIn);
    EXPECT_FALSE(session.ThrottlePaused);
    EXPECT_FALSE(session.ModeZActive);
    EXPECT_EQ(session.TransferSize, 0);
    EXPECT_TRUE(session.SpeedLimiter);
    // Dates count in days, so the factor 86400 turns the difference into seconds; five of them are
    // allowed.
    EXPECT_LT(std::fabs(session.GetLastActivity() - NowLocal()) * 86400.0, 5.0);
    EXPECT_EQ(session.IdleSeconds(), 0);
    EXPECT_EQ(session.GreetingState(), ftpServerClientClass::Greeting::Normal);
    // No account store yet: no row to report.
    EXPECT_FALSE(session.BuildStatus());
}

TEST(FtpSession, FolderChangesKeepTheVirtualForm) {
    EventLoop loop;
    ftpServerClientClass session(loop, nullptr);
    session.SetDirectory("\\");
    session.SetDirectory("pub");
    EXPECT_EQ(session.Directory(), "\\pub\\");
    session.SetDirectory(".");
    EXPECT_EQ(session.Directory(), "\\pub\\");
    // A part that begins with ">" starts a new root: the "\pub\" in front of it is dropped, which
    // leaves "\>music\rock\".
    session.SetDirectory("\\pub\\>music\\rock");
    EXPECT_EQ(session.Directory(), "\\>music\\rock\\");
    session.HomeDir = "/srv/ftp/bob/";
    // Takes a real path. The HomeDir prefix is cut off, so "/srv/ftp/bob/pub" becomes "\pub\".
    session.SetVirtualDirectory("/srv/ftp/bob/pub");
    EXPECT_EQ(session.Directory(), "\\pub\\");
}

TEST(FtpSession, AccumulatesCreditAndActivity) {
    EventLoop loop;
    ftpServerClientClass session(loop, nullptr);
    session.AddSessionBytes(100);
    session.AddSessionBytes(-30);
    EXPECT_EQ(session.GetSessionBytes(), 70);
    TDateTime before = session.GetLastActivity();
    session.TouchActivity();
    EXPECT_GE(session.GetLastActivity(), before);
}

TEST(FtpSession, AStoredHostNameIsAnsweredWithoutALookup) {
    EventLoop loop;
    ftpServerClientClass session(loop, nullptr);
    session.HostName = "client.example.org";
    std::string answer;
    // The loop is not running, so the callback has to be called before this returns.
    session.ReverseDnsLookupPeer(std::chrono::milliseconds(1000), [&](const std::string& host) { answer = host; });
    EXPECT_EQ(answer, "client.example.org");
    EXPECT_FALSE(session.LookupRunning());
}

TEST(FtpSession, AnEarlierErrorIsLookedUpAgain) {
    EventLoop loop;
    loop.Start("lookup test");
    std::unique_ptr<ftpServerClientClass> session;
    std::atomic<bool> done{false};
    std::string answer;
    ASSERT_TRUE(loop.RunAndWait([&] {
        session = std::make_unique<ftpServerClientClass>(loop, nullptr);
        session->HostName = "Error : Host not found (#11001)";
        // Without a connection the peer address is empty: the lookup fails
        // with its own error, but it runs and answers on the loop.
        session->ReverseDnsLookupPeer(std::chrono::milliseconds(2000), [&](const std::string& host) {
            answer = host;
            done = true;
        });
    }));
    // Waits up to 300 * 10 ms = 3 s, longer than the lookup's own limit of 2 s.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done);
    EXPECT_EQ(answer.rfind("Error : ", 0), 0u) << answer;
    // The session goes away on its loop while that still runs, so this must precede QuitAndJoin().
    loop.RunAndWait([&] { session.reset(); });
    loop.QuitAndJoin();
}
