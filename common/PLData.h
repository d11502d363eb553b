// One administration message: the values of one command word on one side.
//
// Building a request (administration program):
//     PLData request(PLTypeList::GET_FOLDER_LIST, true);
//     request.SetValue(PLTypeList::path, "/srv/ftp");
//     request.SetBool(PLTypeList::selectFile, true);
//     std::string body = WriteRequestDocument(request, userName, password);  // common/AdminMessages.h
//
// Reading a reply:
//     PLData reply = ParseReplyDocument(answerBody);
//     if (reply.Word() == PLTypeList::ERROR) ... reply.GetValue(PLTypeList::errorMessage)
//     else if (reply.Word() == PLTypeList::WARNING_TYPE) ... reply.GetValue(PLTypeList::warningMessage)
//     else { bool ok = reply.GetBool(PLTypeList::result);
//            std::vector<std::string> folders = reply.GetList(PLTypeList::pathList); }
//
// The word is looked up ignoring letter case and the message takes the word as
// the vocabulary writes it; a word without a list on that side gives a message
// with the empty word and no fields. Every value starts empty. GetValue of a
// field the command lacks answers "notFound"; SetValue of such a field does
// nothing. Field names are matched ignoring ASCII letter case.
//
// Value conventions: a boolean travels as "true" or "false" and reads as true
// only when it equals "true" (letter case ignored); a number as its decimal
// text; a list as comma text (see below).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/PLTypeList.h"

namespace tellar {

class PLData {
public:
    PLData(std::string_view word, bool request);

    // The descriptor; never null, not owned.
    const PLType& Type() const { return *type_; }
    // The command word as the vocabulary writes it (empty when unknown).
    const std::string& Word() const { return type_->Name(); }
    bool IsRequest() const { return request_; }

    size_t FieldCount() const { return values_.size(); }
    const std::string& FieldName(size_t index) const { return type_->FieldNames()[index]; }
    const std::string& ValueAt(size_t index) const { return values_[index]; }
    bool HasField(std::string_view field) const { return type_->IndexOf(field) >= 0; }

    std::string GetValue(std::string_view field) const;
    void SetValue(std::string_view field, std::string value);

    // Typed helpers over GetValue/SetValue.
    bool GetBool(std::string_view field) const;
    void SetBool(std::string_view field, bool value);
    std::vector<std::string> GetList(std::string_view field) const;
    void SetList(std::string_view field, const std::vector<std::string>& items);
    void SetNumber(std::string_view field, long long value);

private:
    const PLType* type_;
    bool request_;
    std::vector<std::string> values_;
};

// True only for "true" in any letter case.
bool IsTrueValue(std::string_view value);
const char* BoolValue(bool value);

// Comma text: items joined by ","; an item that is empty or holds a comma, a
// double quote or a character from code 1 to 32 is put in double quotes with
// inner quotes doubled. Reading skips characters 1 to 32 around items, takes a
// quoted item up to its closing quote (a doubled quote is one quote), ends an
// unquoted item at a comma or a character from 1 to 32, and adds one empty item
// when the text ends with a comma. An empty text is the empty list.
std::string ToCommaText(const std::vector<std::string>& items);
std::vector<std::string> FromCommaText(std::string_view text);

}  // namespace tellar
