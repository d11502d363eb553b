// The streaming multipart reader: the file part's bytes come out exactly,
// whatever the chunk borders are (the boundary split across them, a CR at
// a chunk's end, one byte at a time), other parts are dropped, and broken
// bodies are told apart from complete ones.
#include <gtest/gtest.h>

#include <random>

#include "engine/web/server/MultipartUploadParser.h"

using tellar::HeaderParameter;
using tellar::multipartUploadParser;

namespace {

// The value as the Content-Type header gives it. A delimiter puts two more hyphens in front, so
// the delimiter lines here begin with six.
const std::string kBoundary = "----WebKitFormBoundaryx7Zq";

// With otherFields the file part stands between a plain field and a second file, whose name and
// bytes must not reach the handlers. The CRLF after content belongs to the next delimiter, not to
// the file.
std::string Body(const std::string& content, bool otherFields) {
    std::string b;
    if (otherFields)
        b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nnot a file\r\n";
    b += "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"C:\\dir\\big.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n";
    if (otherFields)
        b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upfile2\"; filename=\"two.bin\"\r\n\r\n" +
             "second file\r\n";
    b += "--" + kBoundary + "--\r\n";
    return b;
}

// The flag ended is kept apart from data because an empty file and no file at all both leave data
// empty.
struct fed {
    multipartUploadParser::Result result;
    std::string field, file, data;
    bool ended = false;
};

// Cuts are rising offsets into the body, not piece lengths: 10 bytes with cuts {4} are fed as 4
// bytes and then 6. The result is that of the last call, so bytes fed after the closing hyphens
// must leave Done standing.
fed Feed(const std::string& body, const std::vector<size_t>& cuts) {
    fed out;
    multipartUploadParser p(kBoundary);
    p.OnFilePart = [&](const std::string& field, const std::string& file) {
        out.field = field;
        out.file = file;
        return true;
    };
    p.OnFileData = [&](const char* d, size_t n) {
        out.data.append(d, n);
        return true;
    };
    p.OnFileEnd = [&] { out.ended = true; };
    size_t at = 0;
    out.result = multipartUploadParser::Result::More;
    for (size_t cut : cuts) {
        // An offset behind the current place would make the unsigned length wrap round, and one
        // past the end would read outside the body.
        if (cut <= at || cut > body.size()) continue;
        out.result = p.Feed(body.data() + at, cut - at);
        at = cut;
    }
    if (at < body.size()) out.result = p.Feed(body.data() + at, body.size() - at);
    return out;
}

}  // namespace

TEST(MultipartUploadParser, EveryChunkingGivesTheSameFile) {
    std::string content;
    // The fixed seed gives the same 20000 bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) content += static_cast<char>(random() & 0xFF);
    // Bytes that look like the start of a delimiter inside the content.
    content += "\r\n--" + kBoundary.substr(0, 10) + "\r\n-\r\r\n--";
    for (bool others : {false, true}) {
        const std::string body = Body(content, others);
        const size_t delimiter = body.rfind("\r\n--" + kBoundary + "--");
        // The search starts at the file part's name to pass over the blank line of the plain field
        // before it. Adding 4 steps over CRLFCRLF to the first content byte, so header - 3 cuts
        // between the first CR and its LF.
        const size_t header = body.find("\r\n\r\n", body.find("upfile")) + 4;
        struct chunking {
            const char* what;
            std::vector<size_t> cuts;
        };
        std::vector<chunking> table = {
            {"whole", {}},
            {"inside the part header", {header - 3}},
            {"at the content's start", {header}},
            {"between CR and LF of the closing delimiter", {delimiter + 1}},
            {"inside the boundary", {delimiter + 10}},
            {"before the closing hyphens", {body.size() - 4}},
            {"8 KiB chunks", {}},
        };
        // The back row is still the 8 KiB one here, so this loop has to run before the next row is
        // added. The body is a little over 20000 bytes, which gives the cuts 8192 and 16384.
        for (size_t c = 8192; c < body.size(); c += 8192) table.back().cuts.push_back(c);
        std::vector<size_t> bytes;
        for (size_t c = 1; c < body.size(); ++c) bytes.push_back(c);
        table.push_back({"one byte at a time", bytes});
        for (const auto& row : table) {
            SCOPED_TRACE(std::string(row.what) + (others ? " with other fields" : ""));
            const fed out = Feed(body, row.cuts);
            EXPECT_EQ(out.result, multipartUploadParser::Result::Done);
            EXPECT_TRUE(out.ended);
            EXPECT_EQ(out.field, "upfile");
            // The name comes out as sent: the backslashes are not taken as escapes and the
            // directory part stays.
            EXPECT_EQ(out.file, "C:\\dir\\big.bin");
            // Comparing inside EXPECT_TRUE makes a failure print two sizes instead of 20 KB of
            // binary data.
            EXPECT_TRUE(out.data == content) << out.data.size() << " bytes instead of " << content.size();
        }
    }
}

TEST(MultipartUploadParser, EmptyFileAndBrokenBodies) {
    fed out = Feed(Body("", false), {});
    EXPECT_EQ(out.result, multipartUploadParser::Result::Done);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.data, "");

    // Cut short: never Done, and the content so far lacks its last bytes
    // until the delimiter proves where it ends.
    const std::string body = Body("0123456789", false);
    // The eight bytes left off are the boundary's last four, the two hyphens and the CRLF, so the
    // delimiter is only begun.
    out = Feed(body.substr(0, body.size() - 8), {});
    EXPECT_EQ(out.result, multipartUploadParser::Result::More);
    EXPECT_FALSE(out.ended);

    // No file part at all.
    out = Feed("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" + kBoundary + "--",
               {});
    // Done alone does not mean that a file came: a part without a filename is dropped and the body
    // is still complete. The missing CRLF after the closing hyphens does not matter either.
    EXPECT_EQ(out.result, multipartUploadParser::Result::Done);
    EXPECT_EQ(out.file, "");
    EXPECT_FALSE(out.ended);

    // Garbage after a delimiter, and a header block that never ends.
    out = Feed("--" + kBoundary + "XX\r\n", {});
    EXPECT_EQ(out.result, multipartUploadParser::Result::Error);
    out = Feed("--" + kBoundary + "\r\n" + std::string(20000, 'h'), {});
    EXPECT_EQ(out.result, multipartUploadParser::Result::Error);

    // A handler that refuses stops the reading.
    multipartUploadParser p(kBoundary);
    // The other two handlers stay unset, since the refusal comes before any content is handed out.
    p.OnFilePart = [](const std::string&, const std::string&) { return false; };
    EXPECT_EQ(p.Feed(Body("abc", false)), multipartUploadParser::Result::Error);
}

TEST(MultipartUploadParser, BoundaryAndParameters) {
    std::string b;
    EXPECT_TRUE(multipartUploadParser::BoundaryOf("multipart/form-data; boundary=abc", b));
    EXPECT_EQ(b, "abc");
    // The type and the parameter name match in any case, and a semicolon inside quotes does not
    // end the value.
    EXPECT_TRUE(multipartUploadParser::BoundaryOf("Multipart/Form-Data;charset=x; BOUNDARY=\"a b;c\"", b));
    EXPECT_EQ(b, "a b;c");
    EXPECT_FALSE(multipartUploadParser::BoundaryOf("application/x-www-form-urlencoded", b));
    EXPECT_FALSE(multipartUploadParser::BoundaryOf("multipart/form-data", b));
    EXPECT_FALSE(multipartUploadParser::BoundaryOf("multipart/form-data; boundary=", b));
    // 71 characters is one more than MIME allows for a boundary.
    EXPECT_FALSE(multipartUploadParser::BoundaryOf("multipart/form-data; boundary=" + std::string(71, 'a'), b));
    bool found = false;
    EXPECT_EQ(HeaderParameter("form-data; name=\"upfile\"; filename=\"a;b.txt\"", "filename", found), "a;b.txt");
    EXPECT_TRUE(found);
    // Browsers send an empty filename when no file was chosen, so found has to tell this apart
    // from a missing parameter.
    EXPECT_EQ(HeaderParameter("form-data; name=\"upfile\"; filename=\"\"", "filename", found), "");
    EXPECT_TRUE(found);
    // found is still true from the call before, so this also shows that a miss sets it back to
    // false.
    EXPECT_EQ(HeaderParameter("form-data; name=upfile", "filename", found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(HeaderParameter("form-data; NAME=upfile ", "name", found), "upfile");
}

namespace {

// Every way of cutting a body into two pieces gives the result of the whole.
void SameInAnyTwoPieces(const std::string& body, multipartUploadParser::Result expected) {
    EXPECT_EQ(Feed(body, {}).result, expected);
    // The cuts run 1, 8, 15 and so on. The braces make a list of one offset, not a vector of that
    // size.
    for (size_t cut = 1; cut < body.size(); cut += 7) EXPECT_EQ(Feed(body, {cut}).result, expected) << cut;
}

}  // namespace

TEST(MultipartUploadParser, DelimiterPaddingAndPartHeaderLimitsDoNotDependOnChunks) {
    // Begins with the CRLF that ends the first delimiter line, so padding can be put between the
    // boundary and it.
    const std::string file = "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nxyz\r\n--" + kBoundary + "--";
    SameInAnyTwoPieces("--" + kBoundary + std::string(256, ' ') + file, multipartUploadParser::Result::Done);
    // A cut in the middle of the 300 blanks leaves fewer than 256 in each piece, so the reader has
    // to count the padding across calls to refuse it.
    SameInAnyTwoPieces("--" + kBoundary + std::string(300, ' ') + file, multipartUploadParser::Result::Error);
    // A part header block of exactly the longest length.
    std::string block = "Content-Disposition: form-data; name=\"f\"; filename=\"a\"\r\nX-Pad: ";
    // Fills the block up to the limit exactly; the four bytes of CRLFCRLF after it are not counted
    // in.
    block += std::string(multipartUploadParser::kMaxPartHeader - block.size(), 'p');
    const std::string longest = "--" + kBoundary + "\r\n" + block + "\r\n\r\nxyz\r\n--" + kBoundary + "--";
    EXPECT_EQ(Feed(longest, {}).result, multipartUploadParser::Result::Done);
    for (size_t back = 0; back <= 4; ++back) {
        // The 4 stands for the two hyphens and the CRLF around the boundary, and back moves the
        // cut through CRLFCRLF. At back 3 the reader holds three bytes more than the limit without
        // having seen the end, and must still wait.
        const size_t cut = kBoundary.size() + 4 + block.size() + back;
        EXPECT_EQ(Feed(longest, {cut}).result, multipartUploadParser::Result::Done) << back;
    }
}
