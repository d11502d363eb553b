// How often an administration word writes the settings files: each file it
// changes once (one atomic replacement), the files it leaves alone not at all.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ServiceFixture.h"
#include "common/AdminMessages.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/service/ServerContainer.h"
#include "platform/FileSystem.h"

using namespace tellar;

namespace {

// Fixture that compares the program folder before and after a word. Files and Changed tell which
// files differ, Ask sends the word through the admin server, and AddUser builds a word that must
// change the accounts.
class AdminWordWrites : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // The settings have to be on disk before a test builds its serverContainer, which takes
        // its server list from them. One FTP server named Default gives the requests a target.
        WriteSettings("[FTP Servers]\r\nCount=1\r\n0=Default\r\n[HTTP Servers]\r\nCount=0\r\n");
    }

    // Each file of the program folder: its inode and modification time (an
    // atomic replacement gives a new inode).
    using Snapshot = std::map<std::string, std::pair<uint64_t, int64_t>>;
    Snapshot Files() const {
        Snapshot files;
        for (const auto& entry : std::filesystem::directory_iterator(home.Folder())) {
            struct stat st;
            // A file that cannot be examined, for instance because it vanished after being listed,
            // is left out of the snapshot instead of failing the test.
            if (::stat(entry.path().c_str(), &st) != 0) continue;
            // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
            // The inode is kept beside it because two replacements can fall within one tick of the
            // file system's clock.
            files[entry.path().filename().string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
        }
        return files;
    }
    static size_t Changed(const Snapshot& before, const Snapshot& after) {
        size_t changed = 0;
        // Only the later snapshot is walked, so a new file counts as changed but a deleted one
        // does not.
        for (const auto& [name, state] : after) {
            auto old = before.find(name);
            if (old == before.end() || old->second != state) ++changed;
        }
        return changed;
    }

    // The reply to one word, running the loop until it came.
    PLData Ask(AdminServer& admin, const PLData& request) {
        // Filled by the callback, which may run inside HandleRequest or later from the loop. The
        // callback holds a reference to this local, and the wait below normally ends only once it
        // has run.
        std::optional<AdminServer::Answer> got;
        admin.HandleRequest(WriteRequestDocument(request, "root", ""), "127.0.0.1",
                            [&got](AdminServer::Answer answer) { got = std::move(answer); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!got && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work stays stopped, and run_one_for would then return
            // at once without running anything, so it is restarted before each step.
            loop.Context().restart();
            // Waiting in slices of at most 50 ms brings control back to the check of the 20 second
            // deadline.
            loop.Context().run_one_for(std::chrono::milliseconds(50));
        }
        // This records a failure but does not leave the function. After a timeout an empty text is
        // parsed, and the caller's own check of the result then fails too.
        EXPECT_TRUE(got.has_value()) << "no answer";
        return ParseReplyDocument(got ? got->body : std::string());
    }
    static PLData AddUser(const std::string& name) {
        PLData request(PLTypeList::ADD_NEW_FTP_USER, true);
        request.SetValue(PLTypeList::serverName, "Default");
        request.SetValue(PLTypeList::userName, name);
        request.SetValue(PLTypeList::password, "pw-" + name);
        request.SetValue(PLTypeList::groupName, ftpPermissions::kAllOthers);
        return request;
    }
};

}  // namespace

TEST_F(AdminWordWrites, AWordWritesEachFileItChangesOnce) {
    serverContainer container(loop);
    ftpServer* ftp = container.FindFtpServer("Default");
    ASSERT_NE(ftp, nullptr);
    ftp->Accounts->LoadAll(false);
    AdminServer admin(loop, container);
    // The first word also writes the files nobody had written yet.
    ASSERT_EQ(Ask(admin, AddUser("first")).GetValue(PLTypeList::result), "true");

    // Two rounds show that the count holds for repeated words, not just for the one after the
    // first.
    for (const char* name : {"second", "third"}) {
        SCOPED_TRACE(name);
        const Snapshot before = Files();
        // AtomicFileWrites is a running total, so only its difference across the word means
        // anything.
        const uint64_t writes = AtomicFileWrites();
        ASSERT_EQ(Ask(admin, AddUser(name)).GetValue(PLTypeList::result), "true");
        const size_t changed = Changed(before, Files());
        EXPECT_GE(changed, 1u) << "the accounts file holds the new user";
        // Equality checks both directions: a file written twice makes the counter exceed the
        // number of changed files, and a file changed by another route leaves it too low.
        EXPECT_EQ(AtomicFileWrites() - writes, changed) << "each changed file written once";
        EXPECT_EQ(OnDisk("usersgroups.ini", name, "Password").empty(), false);
    }

    // A word that only reads writes nothing.
    const Snapshot before = Files();
    const uint64_t writes = AtomicFileWrites();
    PLData list(PLTypeList::GET_FTP_GROUP_LIST, true);
    list.SetValue(PLTypeList::serverName, "Default");
    Ask(admin, list);
    EXPECT_EQ(AtomicFileWrites(), writes);
    EXPECT_EQ(Changed(before, Files()), 0u);
}

TEST_F(AdminWordWrites, AStopInOneBatchWritesEachFileOnce) {
    serverContainer container(loop);
    ftpServer* ftp = container.FindFtpServer("Default");
    ASSERT_NE(ftp, nullptr);
    ftp->Accounts->LoadAll(false);
    ASSERT_TRUE(ftp->Accounts->AddUser("ann", "pw", ftpPermissions::kAllOthers));
    ASSERT_TRUE(ftp->Accounts->AddUser("bob", "pw", ftpPermissions::kAllOthers));
    const Snapshot before = Files();
    const uint64_t writes = AtomicFileWrites();
    {
        // The writes caused by the stop are gathered here and reach the disk at Commit, so the
        // files are compared only after this block.
        SettingsWriteBatch batch;
        container.StopAllServers();
        batch.Commit();
    }
    const size_t changed = Changed(before, Files());
    EXPECT_GE(changed, 1u);
    EXPECT_EQ(AtomicFileWrites() - writes, changed);
    // ann and bob must both still be there after the stop has saved the accounts.
    EXPECT_EQ(OnDisk("usersgroups.ini", "Usernames", "UserCount"), "2");
}
