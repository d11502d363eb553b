/*
 * Checks a list that owns its clients, numbers them and frees them either at once or in a later
 * turn of its event loop. The fixture runs the loop on its own thread, and the tests call the list
 * inside RunAndWait, so the test thread waits while the loop's thread works on it. Each Tracked
 * client writes its name into the fixture's freed vector as it dies, which lets a test compare the
 * moment and the order of frees.
 */
#include "platform/net/ClientList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tellar;

namespace {

// Records its own end, so a test sees when the list frees it.
struct Tracked {
    Tracked(std::string n, std::vector<std::string>& freed) : name(std::move(n)), freed_(freed) {}
    ~Tracked() { freed_.push_back(name); }
    std::string name;
    // Must outlive the client, because the destructor still writes through this reference.
    std::vector<std::string>& freed_;
};

class ClientListTest : public ::testing::Test {
protected:
    void SetUp() override { loop.Start("clients"); }
    void TearDown() override { loop.QuitAndJoin(); }

    EventLoop loop;
    std::vector<std::string> freed;
};

}  // namespace

TEST_F(ClientListTest, IdsCountFromOneAndFindTheirClient) {
    loop.RunAndWait([&] {
        ClientList<Tracked> list(loop);
        EXPECT_EQ(list.NextId(), 1u);
        const uint32_t a = list.Add(std::make_unique<Tracked>("a", freed));
        const uint32_t b = list.Add(std::make_unique<Tracked>("b", freed));
        EXPECT_EQ(a, 1u);
        EXPECT_EQ(b, 2u);
        EXPECT_EQ(list.Count(), 2);
        ASSERT_NE(list.Find(b), nullptr);
        EXPECT_EQ(list.Find(b)->name, "b");
        EXPECT_EQ(list.At(0)->name, "a") << "arrival order";
        EXPECT_EQ(list.Find(3), nullptr);
        EXPECT_EQ(list.At(2), nullptr);

        // Take passes ownership to the test. taken is declared after list, so it dies first at the
        // end of the lambda: "a" is freed, then the list frees "c" and "b".
        std::unique_ptr<Tracked> taken = list.Take(list.Find(a));
        ASSERT_TRUE(taken);
        EXPECT_FALSE(list.Contains(taken.get()));
        EXPECT_EQ(list.Add(std::make_unique<Tracked>("c", freed)), 3u) << "an ID is never given twice";
    });
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "c", "b"})) << "the list frees the rest last first";
}

TEST_F(ClientListTest, DeferredFreeWaitsForALaterTurn) {
    auto list = std::make_unique<ClientList<Tracked>>(loop);
    loop.RunAndWait([&] {
        const uint32_t id = list->Add(std::make_unique<Tracked>("a", freed));
        list->DeferFree(id);
        EXPECT_TRUE(freed.empty()) << "freed inside the caller's own turn";
        EXPECT_EQ(list->Count(), 1);
    });
    // The loop's task to itself runs after the turn that posted it; a turn
    // asked for from this thread meanwhile may come first, the next never.
    loop.RunAndWait([] {});
    loop.RunAndWait([] {});
    EXPECT_EQ(freed, std::vector<std::string>{"a"});
    loop.RunAndWait([&] { EXPECT_EQ(list->Count(), 0); });

    // A list that is gone before the turn comes leaves the task harmless.
    loop.RunAndWait([&] {
        // reset frees "b" together with the list while the deferred task is still queued. The
        // turns below let that task run, and a second free would add another entry to freed.
        list->DeferFree(list->Add(std::make_unique<Tracked>("b", freed)));
        list.reset();
    });
    loop.RunAndWait([] {});
    loop.RunAndWait([] {});
    EXPECT_EQ(freed, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ClientListTest, ServerFullHookRunsOnlyOverTheLimit) {
    loop.RunAndWait([&] {
        ClientList<Tracked> list(loop);
        std::vector<std::string> told;
        list.OnServerFull = [&](Tracked& client) { told.push_back(client.name); };
        list.MaxClients = 1;
        list.Add(std::make_unique<Tracked>("first", freed));
        EXPECT_FALSE(list.CheckFull(*list.At(0)));
        list.Add(std::make_unique<Tracked>("second", freed));
        // Two clients against a limit of 1 are too many, whereas one client at a limit of 1 was
        // not.
        EXPECT_TRUE(list.CheckFull(*list.At(1)));
        list.MaxClients = 0;
        EXPECT_FALSE(list.CheckFull(*list.At(1))) << "0 is no limit";
        EXPECT_EQ(told, std::vector<std::string>{"second"});
    });
}
