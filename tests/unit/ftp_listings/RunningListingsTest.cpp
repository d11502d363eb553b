// A running FTP server with its own content cache, driven over loopback by a
// small blocking client: listings served from the cache and rebuilt after a
// change, listings kept apart per account, and the replies and effects of
// DELE, RNFR/RNTO, MKD, RMD, MDTM and the folder changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ListingTestFiles.h"
#include "TempFolder.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/shared/ServerCache.h"
#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"

using namespace tellar;

namespace {

// The limit applies to each single wait for data, not to a whole reply or transfer, so a slow but
// steady sender is never cut off.
constexpr int kWaitMs = 15000;

// Returns a connected blocking socket that the caller must close, or -1 when the connection is
// refused.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything a socket sends until it closes (or the wait ends).
std::string ReadAll(int fd) {
    std::string data;
    char chunk[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        data.append(chunk, static_cast<size_t>(n));
    }
    return data;
}

// One control connection, used by one thread. Received bytes collect in buffer_, and Reply takes
// one reply off the front. What follows stays for the next call, so two replies arriving in one
// packet are both kept.
class Client {
public:
    explicit Client(uint16_t port) : port_(port), fd_(Connect(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    void Send(const std::string& line) {
        std::string text = line + "\r\n";
        // MSG_NOSIGNAL turns a write to a connection the server has closed into a failed check
        // here; otherwise SIGPIPE would end the test program.
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The next complete reply (the lines up to a final "ddd " line).
    std::string Reply() {
        for (;;) {
            size_t start = 0;
            for (size_t end; (end = buffer_.find("\r\n", start)) != std::string::npos; start = end + 2) {
                std::string line = buffer_.substr(start, end - start);
                // The space in the fourth place marks the last line. In the MLST reply,
                // "250-Listing pub/" has a hyphen there and the facts line starts with a space, so
                // the search goes on until "250 END".
                if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) && line[3] == ' ') {
                    std::string reply = buffer_.substr(0, end);
                    buffer_.erase(0, end + 2);
                    return reply;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return std::string();
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::string();
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    std::string Command(const std::string& line) {
        Send(line);
        return Reply();
    }
    // A listing command over a passive data connection: its data, and the
    // two replies in reply (joined by "|").
    std::string Listing(const std::string& line, std::string& reply) {
        std::string pasv = Command("PASV");
        size_t open = pasv.find('(');
        int n[6] = {0};
        if (open == std::string::npos ||
            std::sscanf(pasv.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
            reply = pasv;
            return std::string();
        }
        // The last two numbers are the high and low byte of the port: 195,80 gives 195 * 256 + 80
        // = 50000. The four address numbers are read but not used, as Connect goes to loopback.
        int data = Connect(static_cast<uint16_t>(n[4] * 256 + n[5]));
        reply = Command(line);
        std::string body;
        // Data is read only after a 150 reply. An error reply is final, so waiting for data or for
        // a second reply would only run into the timeout.
        if (reply.rfind("150", 0) == 0) body = ReadAll(data);
        if (data >= 0) ::close(data);  // as clients do at the end of the data
        // The closing reply is fetched after the data is drained, because the server sends it once
        // the transfer is over.
        if (reply.rfind("150", 0) == 0) reply += "|" + Reply();
        return body;
    }

private:
    uint16_t port_;
    int fd_;
    std::string buffer_;
};

// Returns 0 for a path that cannot be read, which matches none of the times the tests set.
time_t ModifiedOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Prepares a server that is not yet listening, so a test can add files or rights before it calls
// Start. The cache belongs to the fixture and the running server only holds its address, so
// TearDown ends the server while the cache still exists.
class RunningListings : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(temp_.Folder());
        home_ = temp_.Path("bob/");
        pub_ = home_ + "pub/";
        std::filesystem::create_directories(pub_);
        WriteFile(pub_ + "a.txt", "aaa");
        WriteFile(pub_ + "b.txt", "bb");
        cache_.SetDirectoryCacheEnabled(true);
        cache_.SetFileCacheEnabled(true);
        server_ = std::make_unique<ftpServer>("Default", nullptr);
        server_->LoadSettings();
        ftpPermissions& accounts = *server_->Accounts;
        // Both accounts share one home folder, so differences between their listings come from
        // rights alone. ann can list, enter and read; the loop below gives bob put, delete and the
        // two folder rights as well.
        for (const char* user : {"bob", "ann"}) {
            ASSERT_TRUE(accounts.AddUser(user, "pw", ftpPermissions::kAllOthers));
            accounts.SetHomeFolder(user, home_);
            accounts.GrantList(user, home_);
            accounts.GrantCWD(user, home_);
            accounts.GrantGet(user, home_);
            accounts.GrantInherit(user, home_);
        }
        for (auto grant : {&ftpPermissions::GrantPut, &ftpPermissions::GrantDele, &ftpPermissions::GrantMkDir,
                           &ftpPermissions::GrantRmd})
            (accounts.*grant)("bob", home_);
        server_->Parameters.ListenAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, so parallel test runs do not collide. Start
        // returns the port actually in use.
        server_->Parameters.Port = 0;
        server_->Parameters.AntiHammeringEnabled = false;
    }
    void TearDown() override {
        server_.reset();
        FreeIniCache();
    }

    // The runtime is built on the finished settings, gets its message thread, and is then started.
    // The listening port is meaningful only after that. Call it once per test; further clients ask
    // the runtime for the port.
    uint16_t Start() {
        server_->Runtime = std::make_unique<ftpServerThread>(*server_, &cache_);
        server_->Thread = server_->Runtime->MakeMessageThread();
        EXPECT_TRUE(server_->Runtime->Start(*server_->Thread));
        return server_->Runtime->ListeningPort();
    }

    // Reads the greeting first, since it arrives unasked and would otherwise be taken for the
    // answer to USER. A failed check leaves this function only, and the test itself goes on.
    void Login(Client& client, const std::string& user = "bob") {
        ASSERT_EQ(client.Reply().substr(0, 4), "220 ");
        ASSERT_EQ(client.Command("USER " + user).substr(0, 4), "331 ");
        ASSERT_EQ(client.Command("PASS pw"), "230 User " + user + " has successfully logged in.");
    }

    // The display rows of the cache whose key holds part.
    size_t RowsWith(const std::string& part) {
        size_t count = 0;
        for (const cacheDisplaySingleData& row : cache_.TakeDisplaySnapshot().Rows)
            if (row.Key.find(part) != std::string::npos) ++count;
        return count;
    }

    TempFolder temp_;
    std::string home_, pub_;
    serverCache cache_;
    std::unique_ptr<ftpServer> server_;
};

}  // namespace

TEST_F(RunningListings, ASecondListingComesFromTheCacheUntilAFileIsDeleted) {
    Client client(Start());
    Login(client);
    // The test works in pub because listings of the home folder itself are not cached.
    ASSERT_EQ(client.Command("CWD pub"), "250 CWD command successful. \"/pub/\" is current folder.");
    std::string reply;
    const std::string first = client.Listing("LIST", reply);
    EXPECT_EQ(reply, "150 Opening data connection for folder list.|226 File sent ok");
    EXPECT_NE(first.find(" a.txt\r\n"), std::string::npos) << first;
    EXPECT_EQ(RowsWith(pub_ + "<LIST|Default|bob|FTPDirList>"), 1u);
    const int64_t hitsBefore = cache_.GetHits();

    const std::string second = client.Listing("LIST", reply);
    EXPECT_EQ(reply, "150 Opening data connection for folder list.|226 File sent ok");
    EXPECT_EQ(second, first);
    // The second listing counts as exactly one hit. Equal text alone would not prove this, as a
    // rebuilt listing would look the same.
    EXPECT_EQ(cache_.GetHits(), hitsBefore + 1);
    // Both transfers let go of the entry (the server thread may do so just
    // after the 226 reply): then a clearing drops it.
    for (int i = 0; i < 400 && RowsWith("|FTPDirList>") != 0; ++i) {
        cache_.Clear();
        if (RowsWith("|FTPDirList>") != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(RowsWith("|FTPDirList>"), 0u);
    EXPECT_EQ(client.Listing("LIST", reply), first);
    EXPECT_EQ(RowsWith("|FTPDirList>"), 1u);

    EXPECT_EQ(client.Command("DELE a.txt"), "250 File \"a.txt\" deleted.");
    // The row is already gone when the reply arrives, so no wait is needed here, and a client that
    // lists right after deleting cannot get the old text.
    EXPECT_EQ(RowsWith("|FTPDirList>"), 0u);
    const std::string third = client.Listing("LIST", reply);
    EXPECT_EQ(third.find("a.txt"), std::string::npos) << third;
    EXPECT_NE(third.find(" b.txt\r\n"), std::string::npos) << third;
    // The count has not moved since the second listing: both the one after the clearing and the
    // one after the deletion were built anew.
    EXPECT_EQ(cache_.GetHits(), hitsBefore + 1);  // built again
}

TEST_F(RunningListings, HomeListingsAndListingsWithNamesBypassTheCache) {
    Client client(Start());
    ASSERT_EQ(client.Reply().substr(0, 4), "220 ");
    EXPECT_EQ(client.Command("MLST pub"), "530 Please login with USER and PASS.");
    EXPECT_EQ(client.Command("MLSD"), "530 Please login with USER and PASS.");
    ASSERT_EQ(client.Command("USER bob").substr(0, 4), "331 ");
    ASSERT_EQ(client.Command("PASS pw").substr(0, 4), "230 ");
    std::string reply;
    client.Listing("LIST", reply);
    EXPECT_EQ(reply, "150 Opening data connection for folder list.|226 File sent ok");
    // Neither the home listing before this nor a listing of a single named file leaves a row in
    // the cache.
    client.Listing("NLST pub/a.txt", reply);
    EXPECT_EQ(RowsWith("|FTPDirList>"), 0u);
    // The trailing slash asks for the contents of pub, which is a whole-folder listing and
    // therefore cached.
    EXPECT_EQ(client.Listing("NLST pub/", reply), ".\r\n..\r\na.txt\r\nb.txt\r\n");
    EXPECT_EQ(RowsWith(pub_ + "<NLST|Default|bob|FTPDirList>"), 1u);
    // MLST answers on the control connection and holds no entry.
    const std::string mlst = client.Command("MLST pub/");
    // Twenty characters cover "250-Listing pub/", the CR LF and the first two of the facts line,
    // which shows that this line starts with a space.
    EXPECT_EQ(mlst.substr(0, 20), "250-Listing pub/\r\n t");
    EXPECT_NE(mlst.find("type=cdir;"), std::string::npos) << mlst;
    EXPECT_TRUE(mlst.ends_with("\r\n250 END")) << mlst;
    EXPECT_EQ(RowsWith("<MLSD|"), 0u);
}

TEST_F(RunningListings, EachAccountGetsItsOwnListingWithItsRights) {
    const uint16_t port = Start();
    Client bob(port), ann(port);
    Login(bob);
    Login(ann, "ann");
    std::string reply;
    // Both accounts ask for the same folder with the same command. If they shared one entry, ann
    // would be shown the "rw" letters of bob.
    const std::string bobs = bob.Listing("LIST pub/", reply);
    const std::string anns = ann.Listing("LIST pub/", reply);
    EXPECT_NE(bobs.find("-rw-rw-rw-   1 ftp      ftp            3 "), std::string::npos) << bobs;
    EXPECT_NE(anns.find("-r--r--r--   1 ftp      ftp            3 "), std::string::npos) << anns;
    // The account name in the key keeps the two entries apart, so each account has one row.
    EXPECT_EQ(RowsWith("<LIST|Default|bob|FTPDirList>"), 1u);
    EXPECT_EQ(RowsWith("<LIST|Default|ann|FTPDirList>"), 1u);
}

TEST_F(RunningListings, MakeAndRemoveFolders) {
    Client client(Start());
    Login(client);
    EXPECT_EQ(client.Command("MKD new"), "257 \"new\": folder created.");
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "new"));
    EXPECT_EQ(client.Command("MKD new"), "550 \"new\": File/folder already exists.");
    // The parent folders a and a/b do not exist. The answer is 595 although bob may make folders
    // in his home.
    EXPECT_EQ(client.Command("MKD a/b/c"), "595 No permission to create folder.");
    EXPECT_EQ(client.Command("CWD pub"), "250 CWD command successful. \"/pub/\" is current folder.");
    EXPECT_EQ(client.Command("MKD"), "501 Syntax error in parameter.");
    EXPECT_EQ(client.Command("CWD /"), "250 CWD command successful. \"/\" is current folder.");
    // The file is put there behind the server's back to make the folder non-empty; RMD then
    // refuses and leaves the folder in place.
    WriteFile(home_ + "new/x", "x");
    EXPECT_EQ(client.Command("RMD new"), "550 \"new\": can't remove folder.");
    std::filesystem::remove(home_ + "new/x");
    EXPECT_EQ(client.Command("RMD new"), "250 \"new\": folder removed.");
    EXPECT_FALSE(std::filesystem::exists(home_ + "new"));
    EXPECT_EQ(client.Command("RMD new"), "550 \"new\": no such folder.");

    // The server is already running, so the second client asks for its port and must not call
    // Start again.
    Client ann(server_->Runtime->ListeningPort());
    Login(ann, "ann");
    EXPECT_EQ(ann.Command("MKD other"), "595 No permission to create folder.");
    EXPECT_EQ(ann.Command("RMD pub"), "593 No permission to delete folders.");
}

TEST_F(RunningListings, FolderChanges) {
    std::filesystem::create_directories(pub_ + "sub");
    std::filesystem::create_directories(home_ + "closed");
    // An entry of its own stops inheritance from home, so closed can be listed but not entered.
    server_->Accounts->GrantList("bob", home_ + "closed/");  // its own entry: no CWD right
    Client client(Start());
    Login(client);
    EXPECT_EQ(client.Command("CWD pub/sub"), "250 CWD command successful. \"/pub/sub/\" is current folder.");
    EXPECT_EQ(client.Command("CDUP"), "250 CWD command successful. \"/pub/\" is current folder.");
    EXPECT_EQ(client.Command("CWD missing"), "599 No such directory.");
    // The folder exists, so the refusal is about rights (594), while the missing folder above gets
    // 599.
    EXPECT_EQ(client.Command("CWD /closed"), "594 No permission to change folder.");
    // Neither failed change moved the session, which is still where CDUP left it.
    EXPECT_EQ(client.Command("PWD"), "257 \"/pub/\" is current directory.");
    // From /pub/ one step up reaches the root, and the further steps stay there. The client cannot
    // climb above its home folder.
    EXPECT_EQ(client.Command("CWD ../../.."), "250 CWD command successful. \"/\" is current folder.");
}

TEST_F(RunningListings, DeleteRepliesAndUsage) {
    ftpPermissions& accounts = *server_->Accounts;
    accounts.SetUsageQuota("bob", 10);
    Client client(Start());
    Login(client);
    EXPECT_EQ(client.Command("DELE pub/missing.txt"), "591 No such file exists.");
    // A folder is answered like a missing file. DELE does not remove folders.
    EXPECT_EQ(client.Command("DELE pub"), "591 No such file exists.");
    EXPECT_EQ(client.Command("DELE pub/a.txt"), "250 File \"a.txt\" deleted.");
    // The 3 bytes of a.txt come off the 10 set above.
    EXPECT_EQ(accounts.GetUsageQuota("bob"), 7);  // quota choice off: the account's own usage

    Client ann(server_->Runtime->ListeningPort());
    Login(ann, "ann");
    EXPECT_EQ(ann.Command("DELE pub/b.txt"), "550 No permission to delete files.");
    // The maximum adds a sentence to the refusal. The quota left is 5242980 bytes, and the 100
    // bytes above 5 MB are dropped in the text.
    accounts.SetMaximumQuota("ann", 5 * 1048576 + 100);
    EXPECT_EQ(ann.Command("DELE pub/b.txt"), "550 No permission to delete files. You have 5 MB of quota left.");
    EXPECT_TRUE(std::filesystem::exists(pub_ + "b.txt"));
}

TEST_F(RunningListings, DeletingAndRenamingDecoratedUploads) {
    ftpPermissions& accounts = *server_->Accounts;
    // With this choice on, the "@ann" in a file name marks ann as its uploader, and the usage
    // follows the uploader and not the account that deletes.
    accounts.SetQuotaChoice(true);
    WriteFile(pub_ + "report@ann.pdf", "12345");
    WriteFile(pub_ + "draft@ann.txt", "1234567");
    accounts.SetUsageQuota("ann", 100);
    accounts.SetUsageQuota("bob", 100);
    Client client(Start());
    Login(client);
    // The plain name reaches the decorated copy; ann's usage drops, not bob's.
    EXPECT_EQ(client.Command("DELE pub/report.pdf"), "250 File \"report@ann.pdf\" deleted.");
    EXPECT_EQ(accounts.GetUsageQuota("ann"), 95);
    EXPECT_EQ(accounts.GetUsageQuota("bob"), 100);
    // A "*" in the name is no pattern.
    EXPECT_EQ(client.Command("DELE pub/d*.txt"), "591 No such file exists.");
    EXPECT_TRUE(std::filesystem::exists(pub_ + "draft@ann.txt"));
    // A rename keeps the uploader's decoration.
    EXPECT_EQ(client.Command("RNFR pub/draft.txt"), "350 File/folder exists, ready for destination name.");
    EXPECT_EQ(client.Command("RNTO pub/final.txt"), "250 File/folder \"draft.txt\" renamed to \"final.txt\".");
    // The replies speak of plain names, but on disk the tag goes over to the new name, so the file
    // still counts as ann's.
    EXPECT_TRUE(std::filesystem::exists(pub_ + "final@ann.txt"));
    EXPECT_FALSE(std::filesystem::exists(pub_ + "draft@ann.txt"));
}

TEST_F(RunningListings, RenameReplies) {
    std::filesystem::create_directories(home_ + "dir");
    WriteFile(home_ + "keep.txt", "target");
    Client client(Start());
    Login(client);
    EXPECT_EQ(client.Command("RNFR nothing"), "550 \"nothing\": no such file or folder.");
    // The RNFR before it failed and left no source, hence the empty name in the reply.
    EXPECT_EQ(client.Command("RNTO x"), "550 \"\": no such file or folder.");
    EXPECT_EQ(client.Command("RNFR"), "501 Syntax error is parameter.");
    EXPECT_EQ(client.Command("RNFR pub/a.txt"), "350 File/folder exists, ready for destination name.");
    // This refusal keeps the source: the next RNTO succeeds without a new RNFR.
    EXPECT_EQ(client.Command("RNTO dir"), "553 \"/dir\": folder already exists.");
    // Onto an existing file with the delete right: replaced in one step.
    EXPECT_EQ(client.Command("RNTO keep.txt"), "250 File/folder \"a.txt\" renamed to \"keep.txt\".");
    std::string text;
    ASSERT_EQ(ReadWholeFile(home_ + "keep.txt", text), 0);
    // "aaa" is the content of a.txt from SetUp. It has taken the place of "target".
    EXPECT_EQ(text, "aaa");
    EXPECT_FALSE(std::filesystem::exists(pub_ + "a.txt"));
    // The source is used once.
    EXPECT_EQ(client.Command("RNTO again.txt"), "550 \"\": no such file or folder.");
    // A folder moves too.
    EXPECT_EQ(client.Command("RNFR dir"), "350 File/folder exists, ready for destination name.");
    EXPECT_EQ(client.Command("RNTO dir2"), "250 File/folder \"dir\" renamed to \"dir2\".");
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "dir2"));
    // A move that fails keeps the target: a folder cannot replace a file.
    EXPECT_EQ(client.Command("RNFR dir2"), "350 File/folder exists, ready for destination name.");
    EXPECT_EQ(client.Command("RNTO keep.txt"), "450 File/folder \"dir2\" can't be renamed.");
    ASSERT_EQ(ReadWholeFile(home_ + "keep.txt", text), 0);
    // The failed move must leave the target as it was, so deleting it before trying the move would
    // break this.
    EXPECT_EQ(text, "aaa");

    // Without the delete right the target is never touched.
    Client ann(server_->Runtime->ListeningPort());
    Login(ann, "ann");
    // ann may now write in the home folder but delete only in pub, so she can take a file out of
    // pub yet not replace one in home.
    server_->Accounts->GrantPut("ann", home_);
    server_->Accounts->GrantDele("ann", pub_);
    EXPECT_EQ(ann.Command("RNFR pub/b.txt"), "350 File/folder exists, ready for destination name.");
    EXPECT_EQ(ann.Command("RNTO keep.txt"), "553 \"/keep.txt\": no permission to overwrite.");
    EXPECT_TRUE(std::filesystem::exists(pub_ + "b.txt"));
    ASSERT_EQ(ReadWholeFile(home_ + "keep.txt", text), 0);
    EXPECT_EQ(text, "aaa");
    // Taking a file as the source of a rename needs the delete right in its folder; the put right
    // she has in home is not enough.
    EXPECT_EQ(ann.Command("RNFR keep.txt"), "592 No permission to rename.");
}

TEST_F(RunningListings, ModificationTimes) {
    const time_t when = LocalMoment(2015, 6, 7, 8, 9, 10);
    // SetTime reports failure from inside the helper, which would not stop this test by itself.
    // The macro does.
    ASSERT_NO_FATAL_FAILURE(SetTime(pub_ + "a.txt", when));
    Client client(Start());
    Login(client);
    EXPECT_EQ(client.Command("MDTM pub/a.txt"), "213 " + Utc14(when));
    EXPECT_EQ(client.Command("MDTM pub/none.txt"), "550 \"none.txt\": no such file or folder.");
    EXPECT_EQ(client.Command("MDTM"), "501 Syntax error in MDTM parameter.");
    // A time stamp in the year 1900 is answered as a syntax error and not taken as part of a file
    // name.
    EXPECT_EQ(client.Command("MDTM 19000102030405 pub/a.txt"), "501 Syntax error in MDTM parameter.");
    // Local time without a zone part; with "+60" universal time plus an hour.
    EXPECT_EQ(client.Command("MDTM 20200304050607 pub/a.txt"), "253 Date/time changed OK.");
    EXPECT_EQ(ModifiedOf(pub_ + "a.txt"), LocalMoment(2020, 3, 4, 5, 6, 7));  // the second asked for
    EXPECT_EQ(client.Command("MDTM 20200304050608+60 pub/a.txt"), "253 Date/time changed OK.");
    // The stamp 05:06:08 with "+60" becomes 06:06:08 in universal time, whatever the zone of the
    // machine.
    EXPECT_EQ(Utc14(ModifiedOf(pub_ + "a.txt")), "20200304060608");
    // Bob can set the time of a file in this folder but not of the folder itself.
    EXPECT_EQ(client.Command("MDTM 20200304050608 pub"), "550 No permission for MDTM.");

    Client ann(server_->Runtime->ListeningPort());
    Login(ann, "ann");
    EXPECT_EQ(ann.Command("MDTM 20200304050608 pub/b.txt"), "550 No permission for MDTM.");
    server_->Accounts->GrantGet("ann", pub_);  // its own entry: no list right
    // ann could read the time through the rights inherited from home. Her new entry holds get
    // alone, so the missing list right is what refuses her. The two full stops are part of the
    // reply.
    EXPECT_EQ(ann.Command("MDTM pub/b.txt"), "550 Command failed: No permission to read modified file date..");
}
