/*
 * Checks the XML documents that carry administration commands and their replies. A PLData message
 * is turned into text by WriteRequestDocument or WriteReplyDocument and read back by
 * ReadRequestDocument or ParseReplyDocument. The two readers report trouble differently: the
 * request reader returns an outcome and a separate credentials flag, while the reply reader
 * returns an ordinary message whose word is ERROR. Round trips cover good documents, and tables of
 * handwritten ones cover the rest.
 */
#include <gtest/gtest.h>

#include "common/AdminMessages.h"

using namespace tellar;
using Outcome = RequestDocument::Outcome;

namespace {

// Builds the text by hand instead of through WriteRequestDocument, so a test can choose a wrong
// type or another root. data is inserted unescaped: it may be empty, which leaves out the data
// element, or contain markup.
std::string Request(const std::string& type, const std::string& word, const std::string& data,
                    const std::string& root = "message") {
    return "<?xml version=\"1.0\"?><" + root + "><type>" + type +
           "</type><adminlogindata><username>root</username><password>pw</password></adminlogindata>"
           "<requestType>" +
           word + "</requestType>" + data + "</" + root + ">";
}

}  // namespace

TEST(AdminMessages, RequestRoundTrip) {
    PLData request(PLTypeList::GET_FOLDER_LIST, true);
    // The value holds characters that XML must escape, and a CR LF pair. An XML parser turns a
    // literal CR LF into a single LF, so the CR survives the round trip only if it is written as a
    // character reference.
    request.SetValue(PLTypeList::path, "/srv/a & <b>\r\nline");
    std::string body = WriteRequestDocument(request, "alice", "p\"w'<>");
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(body.rfind("<?xml version=\"1.0\"?>\r\n<message><type>request</type>", 0), 0u) << body;
    // selectFile was never set but is still written, as an empty element. The request reader needs
    // this, because it treats a missing field as malformed.
    EXPECT_NE(body.find("<selectFile/>"), std::string::npos) << body;
    RequestDocument read = ReadRequestDocument(body);
    ASSERT_EQ(read.outcome, Outcome::Read);
    EXPECT_TRUE(read.credentialsRead);
    EXPECT_EQ(read.userName, "alice");
    EXPECT_EQ(read.password, "p\"w'<>");
    EXPECT_EQ(read.message.Word(), "GET_FOLDER_LIST");
    EXPECT_EQ(read.message.GetValue(PLTypeList::path), "/srv/a & <b>\r\nline");
    EXPECT_EQ(read.message.GetValue(PLTypeList::selectFile), "");
}

TEST(AdminMessages, ReplyRoundTrip) {
    PLData reply(PLTypeList::GET_FOLDER_LIST, false);
    reply.SetBool(PLTypeList::result, true);
    // In the element text the list is joined with commas, and an entry with a blank is put in
    // quotes: "/a b/" is quoted, /c/ is not.
    reply.SetList(PLTypeList::pathList, {"/a b/", "/c/"});
    std::string text = WriteReplyDocument(reply);
    EXPECT_EQ(text,
              "<?xml version=\"1.0\"?>\r\n<message><type>response</type><responseType>GET_FOLDER_LIST</responseType>"
              "<data><result>true</result><pathList>\"/a b/\",/c/</pathList><fileList/></data></message>\r\n");
    PLData back = ParseReplyDocument(text);
    EXPECT_EQ(back.Word(), "GET_FOLDER_LIST");
    EXPECT_TRUE(back.GetBool(PLTypeList::result));
    EXPECT_EQ(back.GetList(PLTypeList::pathList), (std::vector<std::string>{"/a b/", "/c/"}));
    EXPECT_EQ(back.GetValue(PLTypeList::fileList), "");
}

TEST(AdminMessages, ErrorAndWarningReplies) {
    PLData error = ParseReplyDocument(WriteReplyDocument(MakeErrorReply("Command Not Defined: X")));
    EXPECT_EQ(error.Word(), "ERROR");
    EXPECT_EQ(error.GetValue(PLTypeList::errorMessage), "Command Not Defined: X");
    PLData warning = ParseReplyDocument(WriteReplyDocument(MakeWarningReply("Invalid input!")));
    // The word of a warning is WARNING_TYPE, which does not follow the pattern of ERROR.
    EXPECT_EQ(warning.Word(), "WARNING_TYPE");
    EXPECT_EQ(warning.GetValue(PLTypeList::warningMessage), "Invalid input!");
}

TEST(AdminMessages, ReplyReaderFailures) {
    // The type is compared with case, so "Response" gives "Error in Types". A missing type, a
    // missing responseType or an element nested in a field value gives the general message.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"not xml <", "Last command response contains invalid response."},
        {"<message><type>Response</type><responseType>CHECK_CONNECTION</responseType></message>", "Error in Types"},
        {"<message><responseType>CHECK_CONNECTION</responseType></message>",
         "Last command response contains invalid response."},
        {"<message><type>response</type></message>", "Last command response contains invalid response."},
        {"<message><type>response</type><responseType>CHECK_CONNECTION</responseType><data><result><x/></result>"
         "</data></message>",
         "Last command response contains invalid response."},
    };
    for (const auto& c : cases) {
        PLData reply = ParseReplyDocument(c.text);
        EXPECT_EQ(reply.Word(), "ERROR") << c.text;
        EXPECT_EQ(reply.GetValue(PLTypeList::errorMessage), c.error) << c.text;
    }
    // A reply may lack its data element: the message still has all eight fields of INITIALIZE. A
    // request that needs fields is malformed in that case.
    PLData noData =
        ParseReplyDocument("<message><type>response</type><responseType>INITIALIZE</responseType></message>");
    EXPECT_EQ(noData.Word(), "INITIALIZE");
    EXPECT_EQ(noData.FieldCount(), 8u);
}

TEST(AdminMessages, RequestReaderOutcomes) {
    // credentials is independent of outcome: a request with good login data but a missing field is
    // Malformed with the flag true, so the caller can still tell who sent it. With a wrong type
    // the flag stays false even though login data is present. The name of the root element does
    // not matter.
    struct Case {
        std::string body;
        Outcome outcome;
        bool credentials;
    } cases[] = {
        {"", Outcome::Empty, false},
        {"<message><type>request", Outcome::NotXml, false},
        {"plain text", Outcome::NotXml, false},
        {Request("Request", "CHECK_CONNECTION", ""), Outcome::NotRequest, false},
        {Request("request", "CHECK_CONNECTION", "", "anything"), Outcome::Read, true},
        {Request("request", "check_connection", ""), Outcome::Read, true},
        {Request("request", "NO_SUCH", ""), Outcome::Read, true},
        {Request("request", "GET_FTP_STATUS", ""), Outcome::Malformed, true},
        {Request("request", "GET_FTP_STATUS", "<data></data>"), Outcome::Malformed, true},
        {Request("request", "GET_FTP_STATUS", "<data><serverName><b/></serverName></data>"), Outcome::Malformed,
         true},
        {Request("request", "GET_FTP_STATUS", "<data><serverName>Main</serverName></data>"), Outcome::Read, true},
        {"<message><type>request</type><requestType>CHECK_CONNECTION</requestType></message>", Outcome::Malformed,
         false},
        {"<message><type>request</type><adminlogindata><username>root</username><password>pw</password>"
         "</adminlogindata></message>",
         Outcome::Malformed, true},
    };
    for (const auto& c : cases) {
        RequestDocument read = ReadRequestDocument(c.body);
        EXPECT_EQ(read.outcome, c.outcome) << c.body;
        EXPECT_EQ(read.credentialsRead, c.credentials) << c.body;
    }
    // The command word is matched without regard to case and comes back in its defined spelling.
    RequestDocument lower = ReadRequestDocument(Request("request", "check_connection", ""));
    EXPECT_EQ(lower.message.Word(), "CHECK_CONNECTION");
    // An unknown command still has the outcome Read. Only the empty word shows it, so callers must
    // check the word as well.
    RequestDocument unknown = ReadRequestDocument(Request("request", "NO_SUCH", ""));
    EXPECT_EQ(unknown.message.Word(), "");
}

TEST(AdminMessages, RequestFieldsInAnyOrderAndBlankValuesKept) {
    // The blanks between elements are ignored, but the two blanks inside path are its value and
    // must be kept.
    RequestDocument read = ReadRequestDocument(
        Request("request", "GET_FOLDER_LIST", "<data> <selectFile>true</selectFile> <path>  </path> </data>"));
    ASSERT_EQ(read.outcome, Outcome::Read);
    EXPECT_EQ(read.message.GetValue(PLTypeList::path), "  ");
    EXPECT_EQ(read.message.GetValue(PLTypeList::selectFile), "true");
    // CDATA content is taken literally, so <b> here is text and not the nested element that would
    // make the request malformed.
    RequestDocument cdata = ReadRequestDocument(
        Request("request", "GET_FOLDER_LIST", "<data><path><![CDATA[/a<b>]]></path><selectFile/></data>"));
    ASSERT_EQ(cdata.outcome, Outcome::Read);
    EXPECT_EQ(cdata.message.GetValue(PLTypeList::path), "/a<b>");
}
