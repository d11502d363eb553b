// The XML documents of the administration protocol: one request document per
// HTTP POST, one reply document per answer. Both are XML 1.0 (declaration
// with version "1.0" and no encoding, so UTF-8), written without indentation.
//
// Request:  <message><type>request</type>
//             <adminlogindata><username>NAME</username><password>PASSWORD</password></adminlogindata>
//             <requestType>WORD</requestType>
//             <data><FIELD>VALUE</FIELD>...</data></message>
// Reply:    <message><type>response</type><responseType>WORD</responseType>
//             <data><FIELD>VALUE</FIELD>...</data></message>
// Every field of the word's list is written, unset ones as empty elements.
// An ERROR reply has the one field errorMessage, a WARNING_TYPE reply the one
// field warningMessage.
//
// Administration program:
//     PLData request(PLTypeList::CHECK_CONNECTION, true);
//     std::string body = WriteRequestDocument(request, user, password);
//     ... POST body, receive answer ...
//     PLData reply = ParseReplyDocument(answer);
//     if (reply.Word() == PLTypeList::ERROR) show reply.GetValue(PLTypeList::errorMessage);
// ParseReplyDocument never fails: a broken answer becomes an ERROR reply
// ("Error in Types" when type is not "response", else "Last command response
// contains invalid response.").
//
// Engine: ReadRequestDocument gives the message with the login data and an
// outcome the request frame acts on; WriteReplyDocument gives the answer body.
#pragma once

#include <string>
#include <string_view>

#include "common/PLData.h"

namespace tellar {

std::string WriteRequestDocument(const PLData& request, std::string_view userName, std::string_view password);
PLData ParseReplyDocument(std::string_view text);

// An ERROR reply carrying the text in errorMessage; a WARNING_TYPE reply
// carrying it in warningMessage.
PLData MakeErrorReply(std::string_view text);
PLData MakeWarningReply(std::string_view text);

struct RequestDocument {
    enum class Outcome {
        Read,          // message holds the request (its word may be empty: not in the vocabulary)
        Empty,         // the body is empty
        NotXml,        // the body is not well-formed XML
        NotRequest,    // the type element is missing or is not exactly "request"
        Malformed,     // a required element is missing, or an element read as text holds elements
    };
    Outcome outcome = Outcome::NotXml;
    // True once username and password were both read (also for Malformed).
    bool credentialsRead = false;
    std::string userName;
    std::string password;
    PLData message{"", true};
};

// Reads a request body. Elements are found by name (the first of that name
// counts; order and unknown elements do not matter); the root may have any
// name. A word with request fields needs data and every field element.
RequestDocument ReadRequestDocument(std::string_view body);
// The reply body: the declaration line and the root line, each ended by CR LF.
std::string WriteReplyDocument(const PLData& reply);

}  // namespace tellar
