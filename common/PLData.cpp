/*
 * Keeps a message's values in a vector parallel to its type's field names, so the index IndexOf
 * gives for a name is also the slot of its value. The boolean, list and number helpers convert to
 * or from text and go through GetValue and SetValue, which check that index first. A field the
 * command lacks therefore reads as false through GetBool, just as a stored "false" does.
 */
#include "common/PLData.h"

#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

PLData::PLData(std::string_view word, bool request)
    : type_(request ? &PLTypeList::FindRequestType(word) : &PLTypeList::FindResponseType(word)),
      request_(request),
      values_(type_->FieldCount()) {}

std::string PLData::GetValue(std::string_view field) const {
    long i = type_->IndexOf(field);
    return i < 0 ? std::string(PLTypeList::NotFound) : values_[static_cast<size_t>(i)];
}

void PLData::SetValue(std::string_view field, std::string value) {
    long i = type_->IndexOf(field);
    if (i >= 0) values_[static_cast<size_t>(i)] = std::move(value);
}

bool PLData::GetBool(std::string_view field) const { return IsTrueValue(GetValue(field)); }

void PLData::SetBool(std::string_view field, bool value) { SetValue(field, BoolValue(value)); }

std::vector<std::string> PLData::GetList(std::string_view field) const {
    // Without this test the "notFound" text of a missing field would be split and returned as a
    // one-item list.
    if (!HasField(field)) return {};
    return FromCommaText(GetValue(field));
}

void PLData::SetList(std::string_view field, const std::vector<std::string>& items) {
    SetValue(field, ToCommaText(items));
}

void PLData::SetNumber(std::string_view field, long long value) { SetValue(field, std::to_string(value)); }

bool IsTrueValue(std::string_view value) { return SameText(value, PLTypeList::TrueValue); }

const char* BoolValue(bool value) { return value ? PLTypeList::TrueValue : PLTypeList::FalseValue; }

std::string ToCommaText(const std::vector<std::string>& items) { return StringList::JoinCommaText(items); }

std::vector<std::string> FromCommaText(std::string_view text) { return StringList::SplitCommaText(text); }

}  // namespace tellar
