// The administration client against a scripted endpoint on loopback: the
// request document, the error run with its one box, the busy refusal, the
// transport texts and the pinned certificate of a secure connection.
#include <QApplication>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QtTest>

#include "GuiTestSupport.h"
#include "LoopbackPort.h"
#include "gui/client/AdminClient.h"
#include "gui/widgets/WindowServices.h"

using namespace tellar;
using namespace tellar::test;

// Runs an AdminClient against a FakeEngine listening on loopback, and checks both what goes over
// the wire and what the client makes of the answer. init builds a fresh settings home, client, box
// recorder and engine for each test, then points the client at the engine's port. A test sets the
// engine's handler, which turns a request body into a FakeAnswer, calls SendRequest, and reads the
// reply, the recorded boxes and the captured bodies. SendRequest returns when the exchange is over
// but lets timers fire while it waits, so assertions can follow it directly and a second request
// can arrive in the middle.
class ClientTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AdminClient> client;
    std::unique_ptr<RecordingBoxes> boxes;
    std::unique_ptr<FakeEngine> engine;
    // The client holds this member's address, not just its values: after Reconnect the new port is
    // read back from here. It therefore has to outlive the client's use of it.
    ConnectionSettings connection;

    // Both port fields get the same number because a fake engine listens on one port, so the
    // secure flag alone decides the scheme. The password contains markup characters so that the
    // request document has something to escape.
    void Connect(quint16 port, bool secure = false) {
        connection = ConnectionSettings{};
        connection.ip = "127.0.0.1";
        connection.port = std::to_string(port);
        connection.securePort = std::to_string(port);
        connection.secure = secure;
        connection.userName = "Root";
        connection.password = "p<&>w";
        client->SetConnection(&connection);
    }
    // Answers every request with a reply of its own word (plus fields).
    void AnswerOwnWord(const QList<QPair<QString, QString>>& fields = {}) {
        // The fields are captured by value because the handler runs during a later SendRequest,
        // when the caller's list is gone.
        engine->handler = [fields](const QByteArray& body) {
            return FakeAnswer{200, FakeEngine::Reply(FakeEngine::WordOf(body), fields)};
        };
    }
    // Sends a request that consists of its word alone. Tests that need fields build the PLData
    // themselves and call SendRequest.
    bool Send(const char* word, PLData& reply) { return client->SendRequest(PLData(word, true), reply); }

private slots:
    void init() {
        home = std::make_unique<TestHome>();
        client = std::make_unique<AdminClient>();
        // Milliseconds. It bounds a request that gets no answer, so a broken test fails after five
        // seconds instead of hanging.
        client->SetTransferTimeout(5000);
        boxes = std::make_unique<RecordingBoxes>();
        engine = std::make_unique<FakeEngine>();
        // The port number exists once the engine listens, so Connect has to come after this.
        QVERIFY(engine->Listen());
        Connect(engine->Port());
    }
    void cleanup() {
        // Released in the reverse order of init, so the client goes away while its settings home
        // still exists.
        engine.reset();
        boxes.reset();
        client.reset();
        home.reset();
    }

    void writesTheRequestDocumentWithLoginAndFields() {
        AnswerOwnWord({{"result", "true"}, {"pathList", "a,b"}});
        PLData request(PLTypeList::GET_FOLDER_LIST, true);
        request.SetValue(PLTypeList::path, "/srv/ftp");
        PLData reply("", false);
        QVERIFY(client->SendRequest(request, reply));
        QCOMPARE(QString::fromStdString(reply.GetValue(PLTypeList::pathList)), QString("a,b"));
        // One SendRequest must make exactly one POST; a silent retry would show up here as a
        // second body.
        QCOMPARE(engine->bodies.size(), 1);
        const QString body = QString::fromUtf8(engine->bodies.first());
        QVERIFY(body.contains("<type>request</type>"));
        // The password p<&>w must arrive as p&lt;&amp;&gt;w; unescaped it would break the
        // document.
        QVERIFY(body.contains("<username>Root</username><password>p&lt;&amp;&gt;w</password>"));
        QVERIFY(body.contains("<requestType>GET_FOLDER_LIST</requestType>"));
        QVERIFY(body.contains("<path>/srv/ftp</path>"));
        // The request never set this field, yet its element must be present. The closing bracket
        // is left out so that both an empty element and an open tag match.
        QVERIFY(body.contains("<selectFile"));
        QVERIFY(engine->heads.first().contains("User-Agent: Morvane Kavrin/Sundel"));
        QVERIFY(engine->heads.first().startsWith("POST / HTTP/1.1"));
        QVERIFY(boxes->boxes.isEmpty());
        // A finished request must leave no trace: the client is free again and the wait cursor has
        // been taken off.
        QVERIFY(!client->IsBusy());
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // A run of failures starts with the first failure and ends with a reply whose word equals the
    // request's. Traced here: two ERROR replies give one box, an INITIALIZE reply leaves
    // ErrorShown set, a CHECK_CONNECTION reply clears it, and the next ERROR brings the count of
    // boxes to two.
    void oneBoxPerRunOfFailures() {
        engine->handler = [](const QByteArray&) {
            return FakeAnswer{200, FakeEngine::Reply("ERROR", {{"errorMessage", "Authentication Error; nope"}})};
        };
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, QString("Error in response from server: Authentication Error; nope"));
        QCOMPARE(boxes->boxes[0].caption, ProgramTitle() + " Error");
        QVERIFY(client->ErrorShown());

        // A reply of another word does not end the run.
        engine->handler = [](const QByteArray&) { return FakeAnswer{200, FakeEngine::Reply("INITIALIZE", {})}; };
        // A reply with a different word is still a success for the caller; it just does not count
        // as proof that the failures are over.
        QVERIFY(Send(PLTypeList::CHECK_CONNECTION, reply));
        QVERIFY(client->ErrorShown());
        // A reply of its own word does; the next failure shows a box again.
        AnswerOwnWord({{"result", "true"}});
        QVERIFY(Send(PLTypeList::CHECK_CONNECTION, reply));
        QVERIFY(!client->ErrorShown());
        engine->handler = [](const QByteArray&) {
            return FakeAnswer{200, FakeEngine::Reply("ERROR", {{"errorMessage", "again"}})};
        };
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 2);
    }

    void warningReturnsTrueWithoutBox() {
        engine->handler = [](const QByteArray&) {
            return FakeAnswer{200, FakeEngine::Reply("WARNING_TYPE",
                                                     {{"warningMessage", "Authentication Error (must be super admin)"}})};
        };
        PLData reply("", false);
        QVERIFY(Send(PLTypeList::GET_FTP_STATUS, reply));
        // A field missing from the reply reads as "notFound", which lets a caller tell it from a
        // field that is present but empty.
        QCOMPARE(QString::fromStdString(reply.GetValue(PLTypeList::clientCount)), QString("notFound"));
        QVERIFY(boxes->boxes.isEmpty());
    }

    // The text column holds just the end of the expected message, because the test checks a fixed
    // start and this end and leaves the middle free.
    void brokenRepliesTable_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The word matches the request and the document is well formed, so the type element alone
        // makes this reply fail.
        QTest::newRow("type request") << QByteArray("<message><type>request</type><responseType>CHECK_CONNECTION"
                                                    "</responseType></message>")
                                      << 200 << "Error in Types";
        QTest::newRow("not xml") << QByteArray("hello") << 200 << "Last command response contains invalid response.";
        // A status other than 200 decides the outcome whether or not there is a body: this row has
        // one, the next has none, and both expect the same text.
        QTest::newRow("forbidden") << QByteArray("no") << 403 << "returned invalid response!";
        QTest::newRow("server error") << QByteArray("") << 500 << "returned invalid response!";
    }
    void brokenRepliesTable() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, text);
        // The handler refers to the fetched locals, which stay alive through the one Send below.
        engine->handler = [&](const QByteArray&) { return FakeAnswer{status, body}; };
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.startsWith("Error in response from server: "), qPrintable(boxes->boxes[0].text));
        QVERIFY2(boxes->boxes[0].text.endsWith(text), qPrintable(boxes->boxes[0].text));
        // The wait cursor has to be removed on the failure paths too, or the program would look
        // busy for good.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void closedWithoutAnswerIsAnInvalidResponse() {
        engine->handler = [](const QByteArray&) {
            FakeAnswer answer;
            answer.closeWithoutAnswer = true;
            return answer;
        };
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 1);
        // A connection dropped before any answer is classed with the transport failures, unlike a
        // reply that arrives but cannot be used.
        QVERIFY(client->LastFailureWasTransport());
    }

    void unreachableEngine() {
        // Nothing listens on the freshly picked port, so the connection is refused quickly and the
        // timeout plays no part.
        const quint16 port = FreeLoopbackPort();
        Connect(port);
        // The spy has to be attached before the request, since the signal is emitted while
        // SendRequest is still running.
        QSignalSpy failed(client.get(), &AdminClient::TransportFailed);
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        const QString url = "http://127.0.0.1:" + QString::number(port);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text,
                 "Error in response from server: The remote admin server at " + url +
                     " is unreachable! Make sure you have TCP/IP network access and there is no firewall blocking "
                     "the connection to the server listening IP/port.");
        QCOMPARE(failed.size(), 1);
        // The pointer is back and the client is free for the next request.
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(!client->IsBusy());
    }

    void timeout() {
        client->SetTransferTimeout(300);
        engine->handler = [](const QByteArray& body) {
            FakeAnswer answer{200, FakeEngine::Reply(FakeEngine::WordOf(body), {})};
            // The answer is due at 3000 ms against a limit of 300 ms, a wide enough gap that a
            // slow machine does not change the outcome.
            answer.delayMs = 3000;
            return answer;
        };
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 1);
        // The port differs from run to run, so the end and the fixed start of the address are
        // checked instead of the whole text.
        QVERIFY(boxes->boxes[0].text.endsWith(" timed out!"));
        QVERIFY(boxes->boxes[0].text.contains("The connection to the remote admin server at http://127.0.0.1:"));
    }

    // The timer fires at 100 ms while the outer answer is due at 300 ms, so the second request
    // meets a busy client. The refusal returns false with no box, gives the reply the request's
    // word and leaves its result empty. The outer request must still succeed.
    void nestedRequestIsRefused() {
        engine->handler = [](const QByteArray& body) {
            FakeAnswer answer{200, FakeEngine::Reply(FakeEngine::WordOf(body), {{"result", "true"}})};
            answer.delayMs = 300;
            return answer;
        };
        // These start with values the refusal has to overwrite; if the timer never fired,
        // nestedResult would stay true and the test would fail.
        bool nestedResult = true;
        QString nestedWord;
        std::string nestedValue = "unset";
        QTimer::singleShot(100, [&] {
            QVERIFY(client->IsBusy());
            PLData nested("", false);
            nestedResult = client->SendRequest(PLData(PLTypeList::CHECK_CONNECTION, true), nested);
            nestedWord = QString::fromStdString(nested.Word());
            nestedValue = nested.GetValue(PLTypeList::result);
        });
        PLData reply("", false);
        QVERIFY(Send(PLTypeList::CHECK_CONNECTION, reply));
        QVERIFY(!nestedResult);
        QCOMPARE(nestedWord, QString("CHECK_CONNECTION"));
        QCOMPARE(QString::fromStdString(nestedValue), QString(""));
        // One body in total shows that the refused request was neither sent nor queued for later.
        QCOMPARE(engine->bodies.size(), 1);
        QVERIFY(boxes->boxes.isEmpty());
    }

    void invalidCharactersAreNotSent() {
        AnswerOwnWord();
        PLData request(PLTypeList::SET_FTP_PASSWORD, true);
        // The literal is split because a hex escape takes as many hex digits as follow it, so
        // "\x01b" would be a single character. The control character 1 is not allowed in an XML
        // 1.0 document, not even as a character reference.
        request.SetValue(PLTypeList::password, std::string("a\x01" "b"));
        PLData reply("", false);
        QVERIFY(!client->SendRequest(request, reply));
        // No body at all shows that the check comes before anything is sent.
        QCOMPARE(engine->bodies.size(), 0);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text,
                 QString("Error in response from server: Last command contains invalid character bytes."));
    }

    void reconnectKeepsTheAddressForAnyAddress() {
        client->Reconnect("0.0.0.0", "40000", "40001", false, "admin", "pw");
        QCOMPARE(QString::fromStdString(connection.ip), QString("127.0.0.1"));
        QCOMPARE(QString::fromStdString(connection.port), QString("40000"));
        QCOMPARE(client->BaseUrl(), QString("http://127.0.0.1:40000"));
        client->Reconnect("10.1.2.3", "40002", "40003", false, "admin", "pw");
        QCOMPARE(client->BaseUrl(), QString("http://10.1.2.3:40002"));
        // The secure flag picks both https and the second port, 40003, and an IPv6 address needs
        // brackets in a URL so that its colons are not taken for the port separator.
        client->Reconnect("::1", "40002", "40003", true, "admin", "pw");
        QCOMPARE(client->BaseUrl(), QString("https://[::1]:40003"));
    }

    void secureConnectionPinsTheCertificate() {
        QSslCertificate first;
        QSslKey firstKey;
        QSslCertificate second;
        QSslKey secondKey;
        // Two unrelated certificates are needed: one to pin, and one to turn up later at a pinned
        // address.
        QVERIFY(MakeCertificate(home->Path(), "first", first, firstKey));
        QVERIFY(MakeCertificate(home->Path(), "second", second, secondKey));

        auto tls = std::make_unique<FakeEngine>();
        QVERIFY(tls->ListenTls(first, firstKey));
        tls->handler = [](const QByteArray& body) {
            return FakeAnswer{200, FakeEngine::Reply(FakeEngine::WordOf(body), {{"result", "true"}})};
        };
        Connect(tls->Port(), true);
        QCOMPARE(client->BaseUrl(), "https://127.0.0.1:" + QString::number(tls->Port()));

        // First contact: the fingerprint is shown; refusing it refuses the connection.
        boxes->answers = {false};
        PLData reply("", false);
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        // Two boxes: the question with the fingerprint, then the error that follows from the
        // refusal. Nothing may be stored in that case.
        QCOMPARE(boxes->boxes.size(), 2);
        QVERIFY(boxes->boxes[0].text.contains(AdminClient::Fingerprint(first)));
        QVERIFY(boxes->boxes[1].text.contains("was not confirmed"));
        QVERIFY(!home->IniText().contains(AdminClient::Fingerprint(first)));

        // Confirmed: pinned in the settings file, later requests ask nothing.
        boxes->boxes.clear();
        boxes->answers = {true};
        QVERIFY(Send(PLTypeList::CHECK_CONNECTION, reply));
        QVERIFY(Send(PLTypeList::CHECK_CONNECTION, reply));
        // Two requests but one box: the first asks and stores the pin, the second finds it.
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(home->IniText().contains("[Pinned Certificates]"));
        QVERIFY(home->IniText().contains(AdminClient::Fingerprint(first)));
        // Three requests were made but two bodies arrived, so the refused attempt ended before its
        // document, which carries the login, was sent.
        QCOMPARE(tls->bodies.size(), 2);

        // An engine at a pinned address showing another certificate is refused with the reason.
        auto changed = std::make_unique<FakeEngine>();
        QVERIFY(changed->ListenTls(second, secondKey));
        changed->handler = [](const QByteArray& body) {
            return FakeAnswer{200, FakeEngine::Reply(FakeEngine::WordOf(body), {})};
        };
        Connect(changed->Port(), true);
        {
            // A pin belongs to an address and port together, and this engine has a new port.
            // Storing the first certificate's fingerprint under that port makes it look as if a
            // known engine had changed its certificate.
            IniHandle ini(OpenGUIIni());
            ini->WriteString("Pinned Certificates", AdminClient::PinKey("127.0.0.1", connection.securePort),
                             AdminClient::Fingerprint(first).toStdString());
            WriteGUIIni(ini.get());
        }
        boxes->boxes.clear();
        QVERIFY(!Send(PLTypeList::CHECK_CONNECTION, reply));
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].text.contains("has changed"), qPrintable(boxes->boxes[0].text));
        QVERIFY(boxes->boxes[0].text.contains(AdminClient::Fingerprint(second)));
        // The mismatch is found before the request goes out, so the login never reaches the engine
        // with the unexpected certificate.
        QCOMPARE(changed->bodies.size(), 0);
    }
};

QTEST_MAIN(ClientTest)
#include "test_gui_client.moc"
