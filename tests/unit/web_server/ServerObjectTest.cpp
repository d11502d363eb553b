// The web server object's settings, as read from and written to the server's
// settings file, and its client-status rows.
#include "WebServerFixture.h"
#include "common/SettingsFiles.h"
#include "engine/shared/ActionsData.h"
#include "engine/web/server/HttpServer.h"

using namespace tellar;
using tellar_test::WebServerTest;

namespace {

using ServerObject = WebServerTest;

// No settings file is written first, so these are the values for keys that are absent.
TEST_F(ServerObject, MissingSettingsTakeTheDefaults) {
    httpServer server("Default", nullptr);
    server.LoadSettings();
    EXPECT_EQ(server.UserSetHTTPServerIP, "0.0.0.0");
    EXPECT_EQ(server.WebServerPort, 80);
    EXPECT_EQ(server.SecureWebServerPort, 443);
    EXPECT_EQ(server.WebServerConnections65, 64);
    EXPECT_TRUE(server.RunWebServerNextTime);
    EXPECT_TRUE(server.RunSecureWebServerNextTime);
    EXPECT_EQ(server.AcceptedHosts, "localhost");
    EXPECT_EQ(server.CertFile, "");
}

// A value that cannot be read as a number does not always end up like a missing key, so the two
// cases are tested apart.
TEST_F(ServerObject, ValuesThatAreNoNumbers) {
    WriteFile("HTTP - Shop - PLS.ini",
              "[ServerData]\r\nWebServerConnections65=many\r\nWebServerPort=eighty\r\nSecureWebServerPort=\r\n"
              "RunWebServerNextTime=no\r\nRunSecureWebServerNextTime=0\r\n");
    httpServer server("Shop", nullptr);
    server.LoadSettings();
    // Differs from the 64 that a missing key gives.
    EXPECT_EQ(server.WebServerConnections65, 1000);
    EXPECT_EQ(server.WebServerPort, 80);
    EXPECT_EQ(server.SecureWebServerPort, 443);
    // The flags are read as numbers: "no" is none and leaves the default of true, while the 0 of
    // the secure flag does turn it off.
    EXPECT_TRUE(server.RunWebServerNextTime);
    EXPECT_FALSE(server.RunSecureWebServerNextTime);
}

TEST_F(ServerObject, APortOutOfRangeIsKeptAsWritten) {
    // Not folded into 16 bits: the listener refuses it and says so.
    WriteFile("HTTP - Shop - PLS.ini", "[ServerData]\r\nWebServerPort=70000\r\n");
    httpServer server("Shop", nullptr);
    server.LoadSettings();
    // Cut down to 16 bits, 70000 would become 4464, a valid port that nobody asked for.
    EXPECT_EQ(server.WebServerPort, 70000);
}

// The values differ from the defaults, so a key that was not stored or not read back shows up as
// its default.
TEST_F(ServerObject, SettingsRoundTripWithTheSecretScrambled) {
    {
        httpServer server("Shop", nullptr);
        server.UserSetHTTPServerIP = "127.0.0.1";
        server.WebServerPort = 8081;
        server.SecureWebServerPort = 8443;
        server.WebServerConnections65 = 20000;
        server.RunWebServerNextTime = false;
        server.RunSecureWebServerNextTime = true;
        server.CertFile = "/etc/cert.pem";
        server.PrivateKey = "/etc/key.pem";
        server.PassPhrase = "s3cret";
        server.CAFile = "/etc/ca.pem";
        server.CAPath = "/etc/ca/";
        server.AcceptedHosts = "a.example,b.example";
        server.SaveSettings();
    }
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "ServerData", "RunWebServerNextTime"), "0");
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "ServerData", "RunSecureWebServerNextTime"), "1");
    // The pass phrase is plain in the object and scrambled only in the file. The comparison needs
    // ScramblePassword to give the same text for the same input.
    EXPECT_EQ(StoredValue("HTTP - Shop - PLS.ini", "EncryptionSettings", "PassPhrase"), ScramblePassword("s3cret"));
    const std::string file = ReadFile("HTTP - Shop - PLS.ini");
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    // The order of the keys in the file is fixed too. The search takes the first place where the
    // text occurs, and "WebServerPort=" is also the tail of "SecureWebServerPort=", so the plain
    // key has to come first.
    const char* order[] = {"UserSetHTTPServerIP=", "WebServerPort=", "WebServerConnections65=",
                           "RunWebServerNextTime=", "SecureWebServerPort=", "RunSecureWebServerNextTime="};
    size_t last = 0;
    for (const char* key : order) {
        size_t at = file.find(key);
        // Has to stop the test here: npos is the largest size_t and would pass the order check
        // below.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, last) << key;
        last = at;
    }

    // Without this the second object might be answered from settings still held in memory, and the
    // file would go untested.
    ForgetCachedSettings();
    httpServer again("Shop", nullptr);
    again.LoadSettings();
    EXPECT_EQ(again.UserSetHTTPServerIP, "127.0.0.1");
    EXPECT_EQ(again.WebServerPort, 8081);
    EXPECT_EQ(again.SecureWebServerPort, 8443);
    EXPECT_EQ(again.WebServerConnections65, 20000);
    EXPECT_FALSE(again.RunWebServerNextTime);
    EXPECT_TRUE(again.RunSecureWebServerNextTime);
    EXPECT_EQ(again.PassPhrase, "s3cret");
    EXPECT_EQ(again.PrivateKey, "/etc/key.pem");
    EXPECT_EQ(again.CAFile, "/etc/ca.pem");
    EXPECT_EQ(again.CAPath, "/etc/ca/");
    EXPECT_EQ(again.AcceptedHosts, "a.example,b.example");
}

// The address is the same for all rows, so the port alone tells two connections apart.
std::unique_ptr<actionsData> Row(const std::string& port, const std::string& user, bool tls) {
    auto row = std::make_unique<actionsData>();
    row->PeerAddress = "10.0.0.7";
    row->PeerPort = port;
    row->User = user;
    row->Group = "All Others";
    row->Country = "-";
    row->Folder = "GET /a.txt";
    row->Progress = "10/20";
    row->Tls = tls;
    return row;
}

TEST_F(ServerObject, StatusRowsAreKeyedByAddressAndPort) {
    httpServer server("Default", nullptr);
    server.UpdateClientStatus(Row("5000", "Guest", false));
    server.UpdateClientStatus(Row("5000", "anna", true));  // same connection, later values
    server.UpdateClientStatus(Row("5001", "Guest", false));
    StringList rows = server.ClientStatusRows();
    ASSERT_EQ(rows.Count(), 2u);
    // The later report replaced the user and marked it with SSL, but the row kept its first place.
    // Fields with a blank in them are quoted, the others are not.
    EXPECT_EQ(rows[0], "10.0.0.7,5000,\"anna SSL\",\"All Others\",-,\"GET /a.txt\",10/20");
    std::string text;
    EXPECT_TRUE(server.GetClientStatus(text));
    // Each row has six commas of its own, so the rows must be quoted once more inside the text for
    // the split to give two items and not fourteen.
    EXPECT_EQ(StringList::SplitCommaText(text).size(), 2u);
    server.ClearClientStatus();
    // An empty list is still a successful answer, with empty text.
    EXPECT_TRUE(server.GetClientStatus(text));
    EXPECT_EQ(text, "");
    // The next tick's reports make a fresh list.
    server.UpdateClientStatus(Row("5001", "Guest", false));
    server.UpdateClientStatus(Row("5000", "anna", true));
    rows = server.ClientStatusRows();
    ASSERT_EQ(rows.Count(), 2u);
    // Port 5000 now comes second because it was reported second: rows stand in order of arrival,
    // not sorted by port.
    EXPECT_EQ(rows[1], "10.0.0.7,5000,\"anna SSL\",\"All Others\",-,\"GET /a.txt\",10/20");
}

TEST_F(ServerObject, StoppingAListenerThatIsNotThereChangesNothing) {
    httpServer server("Default", nullptr);
    // Any count other than zero will do: a stop that cleared the counter without a listener would
    // show here.
    server.ClientCount = 5;
    server.StopHttp();
    EXPECT_EQ(server.ClientCount, 5);
    EXPECT_FALSE(server.IsHttpRunning());
}

}  // namespace
