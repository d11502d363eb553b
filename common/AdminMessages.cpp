/*
 * Builds and reads the XML documents as pugixml trees, with PLData deciding which fields a word
 * has. The writers append elements in a fixed order and pass the tree to Serialize; the readers
 * look elements up by name and take their text through ElementText. The flag given to PLData
 * selects the field list: true for requests, false for replies. The readers differ in strictness:
 * a reply may lack fields, while a request lacking one is Malformed.
 */
#include "common/AdminMessages.h"

#include <pugixml.hpp>

#include <sstream>

namespace tellar {

namespace {

// parse_default alone drops text made only of whitespace; the added flag keeps it when it is the
// element's sole content, so a password of blanks arrives intact.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// The text of an element: empty without content, the text of a single text
// or character-data node, and a failure (false) for anything else.
bool ElementText(const pugi::xml_node& element, std::string& text) {
    pugi::xml_node first = element.first_child();
    if (!first) {
        text.clear();
        return true;
    }
    // More than one child means nested elements or text mixed with character data, as in "a<b/>";
    // text then keeps its former value.
    if (first.next_sibling()) return false;
    if (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata) return false;
    text = first.value();
    return true;
}

void AppendText(pugi::xml_node parent, const char* name, std::string_view value) {
    pugi::xml_node element = parent.append_child(name);
    // An empty value gets no text node, and ElementText reads such an element back as empty. The
    // copy supplies the terminating zero that set_value needs and a string_view does not promise.
    if (!value.empty()) element.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
}

void AppendFields(pugi::xml_node data, const PLData& message) {
    for (size_t i = 0; i < message.FieldCount(); ++i)
        AppendText(data, message.FieldName(i).c_str(), message.ValueAt(i));
}

// Declaration line and root line, each ended by CR LF. The root is written
// raw (one line), so a CR can only come from a value; it is written as a
// character reference, which a reader does not fold into a line feed.
std::string Serialize(const pugi::xml_document& doc) {
    std::ostringstream out;
    // Printing the root instead of the document leaves the declaration to the line added below.
    doc.document_element().print(out, "", pugi::format_raw, pugi::encoding_utf8);
    std::string root = out.str();
    std::string escaped;
    escaped.reserve(root.size());
    for (char c : root) {
        if (c == '\r') escaped += "&#13;";
        else escaped += c;
    }
    return "<?xml version=\"1.0\"?>\r\n" + escaped + "\r\n";
}

}  // namespace

std::string WriteRequestDocument(const PLData& request, std::string_view userName, std::string_view password) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("message");
    AppendText(root, "type", "request");
    pugi::xml_node login = root.append_child("adminlogindata");
    AppendText(login, "username", userName);
    AppendText(login, "password", password);
    AppendText(root, "requestType", request.Word());
    AppendFields(root.append_child("data"), request);
    return Serialize(doc);
}

std::string WriteReplyDocument(const PLData& reply) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("message");
    AppendText(root, "type", "response");
    AppendText(root, "responseType", reply.Word());
    AppendFields(root.append_child("data"), reply);
    return Serialize(doc);
}

PLData MakeErrorReply(std::string_view text) {
    PLData reply(PLTypeList::ERROR, false);
    reply.SetValue(PLTypeList::errorMessage, std::string(text));
    return reply;
}

PLData MakeWarningReply(std::string_view text) {
    PLData reply(PLTypeList::WARNING_TYPE, false);
    reply.SetValue(PLTypeList::warningMessage, std::string(text));
    return reply;
}

PLData ParseReplyDocument(std::string_view text) {
    static const char* const kInvalid = "Last command response contains invalid response.";
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8)) return MakeErrorReply(kInvalid);
    pugi::xml_node root = doc.document_element();
    pugi::xml_node type = root.child("type");
    std::string value;
    if (!type || !ElementText(type, value)) return MakeErrorReply(kInvalid);
    if (value != "response") return MakeErrorReply("Error in Types");
    pugi::xml_node word = root.child("responseType");
    if (!word || !ElementText(word, value)) return MakeErrorReply(kInvalid);
    PLData reply(value, false);
    pugi::xml_node data = root.child("data");
    if (!data) return reply;
    for (size_t i = 0; i < reply.FieldCount(); ++i) {
        pugi::xml_node field = data.child(reply.FieldName(i).c_str());
        // A field the answer leaves out stays unset in the reply; one that holds elements spoils
        // the whole reply.
        if (!field) continue;
        if (!ElementText(field, value)) return MakeErrorReply(kInvalid);
        reply.SetValue(reply.FieldName(i), value);
    }
    return reply;
}

RequestDocument ReadRequestDocument(std::string_view body) {
    using Outcome = RequestDocument::Outcome;
    RequestDocument result;
    if (body.empty()) {
        result.outcome = Outcome::Empty;
        return result;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_utf8) || !doc.document_element()) {
        result.outcome = Outcome::NotXml;
        return result;
    }
    pugi::xml_node root = doc.document_element();
    std::string value;
    pugi::xml_node type = root.child("type");
    if (!type || !ElementText(type, value) || value != "request") {
        result.outcome = Outcome::NotRequest;
        return result;
    }
    // Set ahead of the remaining checks, so every plain return below reports Malformed.
    result.outcome = Outcome::Malformed;
    // If adminlogindata is missing, login is a null node whose child() gives null nodes again, so
    // the test below covers that case too.
    pugi::xml_node login = root.child("adminlogindata");
    pugi::xml_node user = login.child("username");
    pugi::xml_node password = login.child("password");
    if (!user || !password || !ElementText(user, result.userName) || !ElementText(password, result.password)) {
        // The name may have been read before the password failed; clearing both keeps half a login
        // from being handed out.
        result.userName.clear();
        result.password.clear();
        return result;
    }
    // Set before the word is examined, so a caller can still judge the login of a request that
    // turns out Malformed.
    result.credentialsRead = true;
    pugi::xml_node word = root.child("requestType");
    if (!word || !ElementText(word, value)) return result;
    PLData message(value, true);
    pugi::xml_node data = root.child("data");
    // Words without request fields pass without a data element.
    if (message.FieldCount() > 0 && !data) return result;
    for (size_t i = 0; i < message.FieldCount(); ++i) {
        pugi::xml_node field = data.child(message.FieldName(i).c_str());
        if (!field || !ElementText(field, value)) return result;
        message.SetValue(message.FieldName(i), value);
    }
    // The message moves in only when complete; on the earlier returns result.message keeps its
    // default.
    result.message = std::move(message);
    result.outcome = Outcome::Read;
    return result;
}

}  // namespace tellar
