// The administration protocol vocabulary, compiled into the engine and the
// administration program alike.
//
//   PLType      one command word on one side (request or reply) with its field
//               names in wire order.
//   PLTypeList  the whole vocabulary: one constant per command word and per
//               field name (PLTypeList::CHECK_CONNECTION holds
//               "CHECK_CONNECTION", PLTypeList::serverName holds "serverName"),
//               and the lookups of a word's request and reply descriptors.
//   PLData      one message (common/PLData.h).
//
// The descriptor lists are constant program data: lookups work at any time and
// from any thread, without an instance. An instance still has one duty: its
// life brackets every use of the settings files. Each program makes one first
// (the settings lock and the empty settings cache are ready from then on) and
// frees it last, which frees every cached settings object without writing.
//
// Word lookups ignore ASCII letter case; a word the vocabulary lacks (on that
// side) gives the shared empty descriptor: empty name, no fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tellar {

// A plain value with no setters: name and fields are fixed at construction and read through const
// references. A field's position in the list is what both programs must agree on, so inserting or
// reordering a field in a descriptor shifts every later index, and the engine and the
// administration program then have to change together.
class PLType {
public:
    // Leaves both members empty, which is the state of the empty descriptor: Empty() is true and
    // FieldCount() is 0.
    PLType() = default;
    // Both arguments are taken by value and moved into place, so temporaries are not copied a
    // second time. Nothing is checked: an empty name gives a descriptor that Empty() reports as
    // empty even if it has fields, and duplicate field names are stored as given.
    PLType(std::string name, std::vector<std::string> fields) : name_(std::move(name)), fields_(std::move(fields)) {}

    // The command word as the vocabulary writes it; empty for the empty descriptor.
    const std::string& Name() const { return name_; }
    // Index 0 is the first field on the wire. The reference lives as long as this PLType: the
    // whole process for a descriptor from the PLTypeList lookups, but only until the end of the
    // expression for a temporary.
    const std::vector<std::string>& FieldNames() const { return fields_; }
    // Unsigned, while IndexOf returns a signed long. With the fields path and fileList the count
    // is 2, IndexOf("FILELIST") is 1 and IndexOf("ip") is -1. Test for -1 before using the index:
    // converted to size_t it becomes a huge number, far past the count.
    size_t FieldCount() const { return fields_.size(); }
    // Index of the field (ASCII case ignored), or -1.
    long IndexOf(std::string_view field) const;
    // Judges by the name alone. PLType("CLEAR_CACHE", {}) has a FieldCount() of 0 and is still not
    // empty, so tell a failed lookup by this method and not by a zero field count.
    bool Empty() const { return name_.empty(); }

private:
    std::string name_;
    // The vector index is the wire position, so this list must not be sorted to speed up a search.
    std::vector<std::string> fields_;
};

// Joins two separate things: static data and lookups that need no object, and an object whose
// lifetime governs the settings cache. The constants are only spellings; lookups answer from the
// descriptors, so a new command needs its constant and a field list on each side that uses it. As
// the constants are char pointers, compare them through std::string or std::string_view: ==
// between two of the pointers compares addresses, not text.
class PLTypeList {
public:
    // Makes sure the settings lock and settings cache exist.
    PLTypeList();
    // Frees the cached settings objects (nothing is written).
    ~PLTypeList();
    // A copy would have a destructor of its own, and that destructor frees the one settings cache
    // of the process. Destroying the copy would leave the rest of the program holding pointers to
    // freed settings objects.
    PLTypeList(const PLTypeList&) = delete;
    // With copying deleted no move operations are generated either, so the object has to stay
    // where it is built or be held through a pointer.
    PLTypeList& operator=(const PLTypeList&) = delete;

    // The descriptor of a word on the request or the reply side; the empty
    // descriptor when the word has no list on that side. The reference stays
    // valid for the life of the process.
    static const PLType& FindRequestType(std::string_view word);
    // A word has separate descriptors for its two sides, so an index found in the request
    // descriptor must not be used on the reply: look the word up here and call IndexOf again. On a
    // miss the result has no fields, so IndexOf on it gives -1 whatever the name.
    static const PLType& FindResponseType(std::string_view word);
    // The lookups return references, so there is no null to test after a miss. Use Empty() on the
    // result, or compare its address with this object's.
    static const PLType& EmptyType();

    // Every command word in the vocabulary's order, and every field name.
    static const std::vector<std::string>& CommandWords();
    // Covers the whole vocabulary, unlike PLType::FieldNames(), which lists the fields of one
    // command. A position in this list is therefore no wire position; take that from IndexOf on
    // the command's descriptor.
    static const std::vector<std::string>& FieldNames();

    // The two boolean value texts.
    static constexpr const char* TrueValue = "true";
    // Lower case, like TrueValue. Ignoring letter case is promised for words and field names, not
    // for values, so use these two constants wherever a boolean is written or compared instead of
    // typing the text again.
    static constexpr const char* FalseValue = "false";
    // What PLData::GetValue answers for a field the message's command lacks.
    static constexpr const char* NotFound = "notFound";

    // Command words.
    static constexpr const char* ERROR = "ERROR";
    // The suffix belongs to the word: plain "WARNING" is outside the vocabulary and would give the
    // empty descriptor. Constant name and text are the same here, but they are not tied together:
    // renaming the constant is a source change, while editing the text changes the protocol.
    static constexpr const char* WARNING_TYPE = "WARNING_TYPE";
    static constexpr const char* CHECK_CONNECTION = "CHECK_CONNECTION";
    static constexpr const char* INITIALIZE = "INITIALIZE";
    static constexpr const char* GET_FOLDER_LIST = "GET_FOLDER_LIST";
    // Starts with the whole of GET_FOLDER_LIST. Compare full words: a test of only the first 15
    // characters would take this command for the shorter one.
    static constexpr const char* GET_FOLDER_LIST_NO_DEFAULT = "GET_FOLDER_LIST_NO_DEFAULT";
    // From here on many words come as FTP and HTTP twins with the protocol inside the word. Pick
    // the constant instead of replacing FTP by HTTP in the text, because the pairs are not
    // complete: SET_FTP_OPTIONS, for one, has no SET_HTTP_OPTIONS beside it.
    static constexpr const char* ADD_NEW_FTP_SERVER = "ADD_NEW_FTP_SERVER";
    static constexpr const char* ADD_NEW_HTTP_SERVER = "ADD_NEW_HTTP_SERVER";
    static constexpr const char* GET_FTP_PERMISSION_VALUES = "GET_FTP_PERMISSION_VALUES";
    static constexpr const char* GET_HTTP_PERMISSION_VALUES = "GET_HTTP_PERMISSION_VALUES";
    static constexpr const char* SET_FTP_PERMISSION_VALUES = "SET_FTP_PERMISSION_VALUES";
    static constexpr const char* SET_HTTP_PERMISSION_VALUES = "SET_HTTP_PERMISSION_VALUES";
    // The _DATA words differ from the _VALUES words above only in their ending, yet they are
    // commands of their own. Mixing them up still compiles, since the constants share one type,
    // and a field index found for one command says nothing about the other.
    static constexpr const char* GET_FTP_PERMISSION_DATA = "GET_FTP_PERMISSION_DATA";
    static constexpr const char* GET_HTTP_PERMISSION_DATA = "GET_HTTP_PERMISSION_DATA";
    static constexpr const char* SET_FTP_PERMISSION_DATA = "SET_FTP_PERMISSION_DATA";
    static constexpr const char* SET_HTTP_PERMISSION_DATA = "SET_HTTP_PERMISSION_DATA";
    // In these filter groups the set words come before the get words, the reverse of the
    // permission words above. Check the verb when a line is copied for a new kind of filter.
    static constexpr const char* SET_FTP_IP_FILTER_MODE_DATA = "SET_FTP_IP_FILTER_MODE_DATA";
    static constexpr const char* SET_HTTP_IP_FILTER_MODE_DATA = "SET_HTTP_IP_FILTER_MODE_DATA";
    static constexpr const char* GET_FTP_IP_FILTER_MODE_DATA = "GET_FTP_IP_FILTER_MODE_DATA";
    static constexpr const char* GET_HTTP_IP_FILTER_MODE_DATA = "GET_HTTP_IP_FILTER_MODE_DATA";
    static constexpr const char* SET_FTP_COUNTRY_FILTER_MODE_DATA = "SET_FTP_COUNTRY_FILTER_MODE_DATA";
    static constexpr const char* SET_HTTP_COUNTRY_FILTER_MODE_DATA = "SET_HTTP_COUNTRY_FILTER_MODE_DATA";
    static constexpr const char* GET_FTP_COUNTRY_FILTER_MODE_DATA = "GET_FTP_COUNTRY_FILTER_MODE_DATA";
    static constexpr const char* GET_HTTP_COUNTRY_FILTER_MODE_DATA = "GET_HTTP_COUNTRY_FILTER_MODE_DATA";
    static constexpr const char* SET_FTP_DOMAIN_FILTER_MODE_DATA = "SET_FTP_DOMAIN_FILTER_MODE_DATA";
    static constexpr const char* SET_HTTP_DOMAIN_FILTER_MODE_DATA = "SET_HTTP_DOMAIN_FILTER_MODE_DATA";
    static constexpr const char* GET_FTP_DOMAIN_FILTER_MODE_DATA = "GET_FTP_DOMAIN_FILTER_MODE_DATA";
    static constexpr const char* GET_HTTP_DOMAIN_FILTER_MODE_DATA = "GET_HTTP_DOMAIN_FILTER_MODE_DATA";
    static constexpr const char* SET_GROUP_OF_FTP_USER = "SET_GROUP_OF_FTP_USER";
    static constexpr const char* SET_GROUP_OF_HTTP_USER = "SET_GROUP_OF_HTTP_USER";
    // RESTART is paired with STOP and the vocabulary has no START word, so looking up
    // "START_FTP_SERVER" gives the empty descriptor.
    static constexpr const char* RESTART_FTP_SERVER = "RESTART_FTP_SERVER";
    static constexpr const char* RESTART_HTTP_SERVER = "RESTART_HTTP_SERVER";
    static constexpr const char* STOP_FTP_SERVER = "STOP_FTP_SERVER";
    static constexpr const char* STOP_HTTP_SERVER = "STOP_HTTP_SERVER";
    static constexpr const char* GET_FTP_ALL_PATHS = "GET_FTP_ALL_PATHS";
    // Both protocols have a set word for HOME_DIR, but only HTTP has a get word. Forming
    // "GET_FTP_HOME_DIR" by analogy leads to a failed lookup.
    static constexpr const char* SET_FTP_HOME_DIR = "SET_FTP_HOME_DIR";
    static constexpr const char* SET_HTTP_HOME_DIR = "SET_HTTP_HOME_DIR";
    static constexpr const char* GET_HTTP_HOME_DIR = "GET_HTTP_HOME_DIR";
    // NEW is part of the add words for servers and users but not of those for groups, folders or
    // domains, and the delete words do not carry it. The partner of ADD_NEW_FTP_USER is
    // DELETE_FTP_USER, so swapping the verb in the text does not produce it.
    static constexpr const char* ADD_NEW_FTP_USER = "ADD_NEW_FTP_USER";
    static constexpr const char* ADD_NEW_HTTP_USER = "ADD_NEW_HTTP_USER";
    static constexpr const char* DELETE_FTP_USER = "DELETE_FTP_USER";
    static constexpr const char* DELETE_HTTP_USER = "DELETE_HTTP_USER";
    static constexpr const char* ADD_FTP_GROUP = "ADD_FTP_GROUP";
    static constexpr const char* ADD_HTTP_GROUP = "ADD_HTTP_GROUP";
    static constexpr const char* DELETE_FTP_GROUP = "DELETE_FTP_GROUP";
    static constexpr const char* DELETE_HTTP_GROUP = "DELETE_HTTP_GROUP";
    static constexpr const char* ADD_FTP_FOLDER = "ADD_FTP_FOLDER";
    static constexpr const char* ADD_HTTP_FOLDER = "ADD_HTTP_FOLDER";
    static constexpr const char* DELETE_FTP_FOLDER = "DELETE_FTP_FOLDER";
    static constexpr const char* DELETE_HTTP_FOLDER = "DELETE_HTTP_FOLDER";
    static constexpr const char* SET_FTP_PASSWORD = "SET_FTP_PASSWORD";
    static constexpr const char* SET_HTTP_PASSWORD = "SET_HTTP_PASSWORD";
    static constexpr const char* GET_FTP_OPTIONS = "GET_FTP_OPTIONS";
    static constexpr const char* GET_HTTP_OPTIONS = "GET_HTTP_OPTIONS";
    static constexpr const char* SET_FTP_OPTIONS = "SET_FTP_OPTIONS";
    // HTTP has this set word and SET_HTTP_SERVER_OPTIONS against the single GET_HTTP_OPTIONS. Look
    // each field up in the descriptor of the word being sent; a field of one set word cannot be
    // assumed for the other.
    static constexpr const char* SET_HTTP_DOMAIN_OPTIONS = "SET_HTTP_DOMAIN_OPTIONS";
    static constexpr const char* SET_HTTP_SERVER_OPTIONS = "SET_HTTP_SERVER_OPTIONS";
    static constexpr const char* SET_HTTP_ERROR_PAGES = "SET_HTTP_ERROR_PAGES";
    static constexpr const char* GET_HTTP_ERROR_PAGES = "GET_HTTP_ERROR_PAGES";
    // The _ACTIVE and _ENABLED words begin with the protocol and have no verb. Code that sorts
    // commands into reads and writes by a GET_ or SET_ prefix would place none of these six.
    static constexpr const char* FTP_SERVER_ACTIVE = "FTP_SERVER_ACTIVE";
    static constexpr const char* HTTP_SERVER_ACTIVE = "HTTP_SERVER_ACTIVE";
    static constexpr const char* FTP_COUNTRY_FILTER_ENABLED = "FTP_COUNTRY_FILTER_ENABLED";
    static constexpr const char* HTTP_COUNTRY_FILTER_ENABLED = "HTTP_COUNTRY_FILTER_ENABLED";
    static constexpr const char* FTP_DOMAIN_FILTER_ENABLED = "FTP_DOMAIN_FILTER_ENABLED";
    static constexpr const char* HTTP_DOMAIN_FILTER_ENABLED = "HTTP_DOMAIN_FILTER_ENABLED";
    static constexpr const char* ADD_FTP_FILTER_IP = "ADD_FTP_FILTER_IP";
    static constexpr const char* ADD_HTTP_FILTER_IP = "ADD_HTTP_FILTER_IP";
    static constexpr const char* ADD_FTP_FILTER_COUNTRY = "ADD_FTP_FILTER_COUNTRY";
    static constexpr const char* ADD_HTTP_FILTER_COUNTRY = "ADD_HTTP_FILTER_COUNTRY";
    static constexpr const char* ADD_FTP_FILTER_DOMAIN = "ADD_FTP_FILTER_DOMAIN";
    static constexpr const char* ADD_HTTP_FILTER_DOMAIN = "ADD_HTTP_FILTER_DOMAIN";
    // Clear words exist for the country and domain lists only. The IP filter has an add word above
    // but no clear word, so "CLEAR_FTP_FILTER_IP_LIST" is unknown to the lookups.
    static constexpr const char* CLEAR_FTP_FILTER_COUNTRY_LIST = "CLEAR_FTP_FILTER_COUNTRY_LIST";
    static constexpr const char* CLEAR_HTTP_FILTER_COUNTRY_LIST = "CLEAR_HTTP_FILTER_COUNTRY_LIST";
    static constexpr const char* CLEAR_FTP_FILTER_DOMAIN_LIST = "CLEAR_FTP_FILTER_DOMAIN_LIST";
    static constexpr const char* CLEAR_HTTP_FILTER_DOMAIN_LIST = "CLEAR_HTTP_FILTER_DOMAIN_LIST";
    static constexpr const char* SET_FTP_LOG_SETTINGS = "SET_FTP_LOG_SETTINGS";
    static constexpr const char* SET_HTTP_LOG_SETTINGS = "SET_HTTP_LOG_SETTINGS";
    static constexpr const char* GET_FTP_LOG_SETTINGS = "GET_FTP_LOG_SETTINGS";
    static constexpr const char* GET_HTTP_LOG_SETTINGS = "GET_HTTP_LOG_SETTINGS";
    static constexpr const char* DISCONNECT_FTP_USER = "DISCONNECT_FTP_USER";
    static constexpr const char* DISCONNECT_HTTP_USER = "DISCONNECT_HTTP_USER";
    // Here the protocol is the last part of the word, as it is in ADD_IP_AND_DISCONNECT_FTP and
    // its twin. Code that takes the second part of a word as its protocol would read ALL from this
    // one and IP from that one.
    static constexpr const char* DISCONNECT_ALL_FTP = "DISCONNECT_ALL_FTP";
    static constexpr const char* DISCONNECT_ALL_HTTP = "DISCONNECT_ALL_HTTP";
    static constexpr const char* GET_FTP_USER_COUNT = "GET_FTP_USER_COUNT";
    static constexpr const char* GET_HTTP_USER_COUNT = "GET_HTTP_USER_COUNT";
    static constexpr const char* DELETE_FTP_SERVER = "DELETE_FTP_SERVER";
    static constexpr const char* DELETE_HTTP_SERVER = "DELETE_HTTP_SERVER";
    // The log commands are spread over the list. GET_FTP_LOG_ begins four of them, ending in
    // FILE_LOC, SETTINGS, TEXT and FIELDS, so a test for that prefix does not single out one
    // command.
    static constexpr const char* GET_FTP_LOG_FILE_LOC = "GET_FTP_LOG_FILE_LOC";
    static constexpr const char* GET_HTTP_LOG_FILE_LOC = "GET_HTTP_LOG_FILE_LOC";
    // Dynamic DNS words exist with and without a protocol: SET_DYNAMIC_DNS_PARAMETERS further down
    // is a third command beside this pair, not another spelling of it. Searching words for
    // DYNAMIC_DNS_PARAMETERS matches six commands.
    static constexpr const char* SET_FTP_DYNAMIC_DNS_PARAMETERS = "SET_FTP_DYNAMIC_DNS_PARAMETERS";
    static constexpr const char* SET_HTTP_DYNAMIC_DNS_PARAMETERS = "SET_HTTP_DYNAMIC_DNS_PARAMETERS";
    static constexpr const char* GET_FTP_DYNAMIC_DNS_PARAMETERS = "GET_FTP_DYNAMIC_DNS_PARAMETERS";
    static constexpr const char* GET_HTTP_DYNAMIC_DNS_PARAMETERS = "GET_HTTP_DYNAMIC_DNS_PARAMETERS";
    static constexpr const char* ADD_IP_AND_DISCONNECT_FTP = "ADD_IP_AND_DISCONNECT_FTP";
    static constexpr const char* ADD_IP_AND_DISCONNECT_HTTP = "ADD_IP_AND_DISCONNECT_HTTP";
    // The ENABLE words have no DISABLE counterparts. They are also commands apart from
    // FTP_COUNTRY_FILTER_ENABLED and its relatives: there the text says FILTER, here it says
    // RESOLUTION.
    static constexpr const char* ENABLE_FTP_COUNTRY_RESOLUTION = "ENABLE_FTP_COUNTRY_RESOLUTION";
    static constexpr const char* ENABLE_HTTP_COUNTRY_RESOLUTION = "ENABLE_HTTP_COUNTRY_RESOLUTION";
    static constexpr const char* ENABLE_FTP_DOMAIN_RESOLUTION = "ENABLE_FTP_DOMAIN_RESOLUTION";
    static constexpr const char* ENABLE_HTTP_DOMAIN_RESOLUTION = "ENABLE_HTTP_DOMAIN_RESOLUTION";
    // From this word to DELETE_HTTP_DOMAIN the commands exist for HTTP alone, so a table that
    // lists the commands of both protocols side by side needs to allow empty FTP places.
    static constexpr const char* GET_HTTP_FOLDER_OPTIONS = "GET_HTTP_FOLDER_OPTIONS";
    static constexpr const char* SET_HTTP_AUTHORIZATION = "SET_HTTP_AUTHORIZATION";
    static constexpr const char* REMOVE_USER_GROUP_FROM_HTTP_FOLDER = "REMOVE_USER_GROUP_FROM_HTTP_FOLDER";
    static constexpr const char* ASSIGN_USER_GROUP_TO_HTTP_FOLDER = "ASSIGN_USER_GROUP_TO_HTTP_FOLDER";
    static constexpr const char* ADD_HTTP_DOMAIN = "ADD_HTTP_DOMAIN";
    static constexpr const char* DELETE_HTTP_DOMAIN = "DELETE_HTTP_DOMAIN";
    static constexpr const char* SET_FTP_SPEED_OPTIONS = "SET_FTP_SPEED_OPTIONS";
    static constexpr const char* GET_FTP_SPEED_OPTIONS = "GET_FTP_SPEED_OPTIONS";
    static constexpr const char* SET_HTTP_SPEED_OPTIONS = "SET_HTTP_SPEED_OPTIONS";
    static constexpr const char* GET_HTTP_SPEED_OPTIONS = "GET_HTTP_SPEED_OPTIONS";
    static constexpr const char* GET_HTTP_MIME_TYPES = "GET_HTTP_MIME_TYPES";
    static constexpr const char* SET_HTTP_MIME_TYPES = "SET_HTTP_MIME_TYPES";
    static constexpr const char* GET_HTTP_COMPRESSION_TYPES = "GET_HTTP_COMPRESSION_TYPES";
    static constexpr const char* SET_HTTP_COMPRESSION_TYPES = "SET_HTTP_COMPRESSION_TYPES";
    static constexpr const char* GET_FTP_COMPRESSION_TYPES = "GET_FTP_COMPRESSION_TYPES";
    static constexpr const char* SET_FTP_COMPRESSION_TYPES = "SET_FTP_COMPRESSION_TYPES";
    static constexpr const char* GET_FTP_STATUS = "GET_FTP_STATUS";
    static constexpr const char* GET_HTTP_STATUS = "GET_HTTP_STATUS";
    // The two protocols differ in more than their name here: FTP has GROUP_LIST and HTTP has
    // USER_GROUP_LIST. "GET_HTTP_GROUP_LIST" is not in the vocabulary.
    static constexpr const char* GET_FTP_GROUP_LIST = "GET_FTP_GROUP_LIST";
    static constexpr const char* GET_HTTP_USER_GROUP_LIST = "GET_HTTP_USER_GROUP_LIST";
    static constexpr const char* GET_HTTP_DOMAIN_LIST = "GET_HTTP_DOMAIN_LIST";
    static constexpr const char* GET_HTTP_ALL_PATHS = "GET_HTTP_ALL_PATHS";
    static constexpr const char* GET_FTP_DYNAMIC_DNS_STATUS = "GET_FTP_DYNAMIC_DNS_STATUS";
    static constexpr const char* GET_HTTP_DYNAMIC_DNS_STATUS = "GET_HTTP_DYNAMIC_DNS_STATUS";
    // This and SET_ADMIN_SETTINGS are two commands, as are CHANGE_ADMIN_PASSWORD and
    // RESET_ADMIN_PASSWORD. The names are easy to swap and the compiler accepts either, so check
    // which one the other side expects.
    static constexpr const char* CHANGE_ADMIN_SETTINGS = "CHANGE_ADMIN_SETTINGS";
    static constexpr const char* CHANGE_ADMIN_PASSWORD = "CHANGE_ADMIN_PASSWORD";
    static constexpr const char* GET_HTTP_LOG_TEXT = "GET_HTTP_LOG_TEXT";
    static constexpr const char* GET_FTP_LOG_TEXT = "GET_FTP_LOG_TEXT";
    // The four cache words name no protocol, so the word alone cannot decide between an FTP and an
    // HTTP handler.
    static constexpr const char* SET_CACHE_OPTIONS = "SET_CACHE_OPTIONS";
    static constexpr const char* GET_CACHE_OPTIONS = "GET_CACHE_OPTIONS";
    static constexpr const char* CLEAR_CACHE = "CLEAR_CACHE";
    static constexpr const char* GET_CACHE_DATA = "GET_CACHE_DATA";
    static constexpr const char* SET_HTTP_DEFAULT_PAGES = "SET_HTTP_DEFAULT_PAGES";
    static constexpr const char* GET_HTTP_DEFAULT_PAGES = "GET_HTTP_DEFAULT_PAGES";
    static constexpr const char* GET_FTP_ACTIONS = "GET_FTP_ACTIONS";
    static constexpr const char* GET_HTTP_ACTIONS = "GET_HTTP_ACTIONS";
    static constexpr const char* SET_P2P_NETWORK_SETTINGS = "SET_P2P_NETWORK_SETTINGS";
    static constexpr const char* GET_P2P_NETWORK_SETTINGS = "GET_P2P_NETWORK_SETTINGS";
    static constexpr const char* CLEAR_FTP_SCREEN_LOGS = "CLEAR_FTP_SCREEN_LOGS";
    static constexpr const char* CLEAR_HTTP_SCREEN_LOGS = "CLEAR_HTTP_SCREEN_LOGS";
    static constexpr const char* GET_DYNAMIC_DNS_DOMAINS = "GET_DYNAMIC_DNS_DOMAINS";
    static constexpr const char* GET_DYNAMIC_DNS_PARAMETERS = "GET_DYNAMIC_DNS_PARAMETERS";
    static constexpr const char* SET_DYNAMIC_DNS_PARAMETERS = "SET_DYNAMIC_DNS_PARAMETERS";
    // Written with DYN here and in the delete word, while the neighbouring words have DYNAMIC.
    // Lookups forgive letter case and no other difference, so "ADD_DYNAMIC_DNS_DOMAIN" would fail.
    static constexpr const char* ADD_DYN_DNS_DOMAIN = "ADD_DYN_DNS_DOMAIN";
    static constexpr const char* DELETE_DYN_DNS_DOMAIN = "DELETE_DYN_DNS_DOMAIN";
    static constexpr const char* GET_DYNAMIC_DNS_STATUS = "GET_DYNAMIC_DNS_STATUS";
    static constexpr const char* SET_HTTP_LOG_FIELDS = "SET_HTTP_LOG_FIELDS";
    static constexpr const char* SET_FTP_LOG_FIELDS = "SET_FTP_LOG_FIELDS";
    static constexpr const char* GET_HTTP_LOG_FIELDS = "GET_HTTP_LOG_FIELDS";
    static constexpr const char* GET_FTP_LOG_FIELDS = "GET_FTP_LOG_FIELDS";
    static constexpr const char* GET_FTP_MESSAGES = "GET_FTP_MESSAGES";
    static constexpr const char* SET_FTP_MESSAGES = "SET_FTP_MESSAGES";
    static constexpr const char* GET_HTTP_CGI_DATA = "GET_HTTP_CGI_DATA";
    static constexpr const char* SET_HTTP_CGI_DATA = "SET_HTTP_CGI_DATA";
    static constexpr const char* GET_HTTP_ISAPI_DATA = "GET_HTTP_ISAPI_DATA";
    static constexpr const char* SET_HTTP_ISAPI_DATA = "SET_HTTP_ISAPI_DATA";
    // ISAPI has its own get and set words for filters, apart from the ISAPI_DATA pair. CGI has the
    // data pair only.
    static constexpr const char* SET_HTTP_ISAPI_FILTERS = "SET_HTTP_ISAPI_FILTERS";
    static constexpr const char* GET_HTTP_ISAPI_FILTERS = "GET_HTTP_ISAPI_FILTERS";
    static constexpr const char* ADD_ADMIN_USER = "ADD_ADMIN_USER";
    static constexpr const char* RESET_ADMIN_PASSWORD = "RESET_ADMIN_PASSWORD";
    // The admin words say REMOVE where the FTP and HTTP user words say DELETE; "DELETE_ADMIN_USER"
    // is not a command.
    static constexpr const char* REMOVE_ADMIN_USER = "REMOVE_ADMIN_USER";
    static constexpr const char* GET_ADMIN_USERS = "GET_ADMIN_USERS";
    static constexpr const char* SET_ADMIN_FOLDERS = "SET_ADMIN_FOLDERS";
    static constexpr const char* GET_ADMIN_FOLDERS = "GET_ADMIN_FOLDERS";
    static constexpr const char* SET_ADMIN_SETTINGS = "SET_ADMIN_SETTINGS";
    static constexpr const char* GET_ADMIN_SETTINGS = "GET_ADMIN_SETTINGS";
    // PAGE is singular in this pair and plural in SET_HTTP_DEFAULT_PAGES and its get word. They
    // are separate commands with separate descriptors.
    static constexpr const char* SET_HTTP_DEFAULT_PAGE_OPTIONS = "SET_HTTP_DEFAULT_PAGE_OPTIONS";
    static constexpr const char* GET_HTTP_DEFAULT_PAGE_OPTIONS = "GET_HTTP_DEFAULT_PAGE_OPTIONS";
    static constexpr const char* EXPORT_FTP_USER_DATA = "EXPORT_FTP_USER_DATA";
    static constexpr const char* IMPORT_FTP_USER_DATA = "IMPORT_FTP_USER_DATA";
    static constexpr const char* EXPORT_HTTP_USER_DATA = "EXPORT_HTTP_USER_DATA";
    static constexpr const char* IMPORT_HTTP_USER_DATA = "IMPORT_HTTP_USER_DATA";
    static constexpr const char* SET_FTP_ENCRYPTION_SETTINGS = "SET_FTP_ENCRYPTION_SETTINGS";
    static constexpr const char* GET_FTP_ENCRYPTION_SETTINGS = "GET_FTP_ENCRYPTION_SETTINGS";
    static constexpr const char* SET_HTTP_ENCRYPTION_SETTINGS = "SET_HTTP_ENCRYPTION_SETTINGS";
    static constexpr const char* GET_HTTP_ENCRYPTION_SETTINGS = "GET_HTTP_ENCRYPTION_SETTINGS";
    // The certificate words have FTPS and HTTPS where the encryption settings words have FTP and
    // HTTP. A protocol name cut from one group and put into the other gives an unknown word.
    static constexpr const char* CREATE_FTPS_CERTIFICATE = "CREATE_FTPS_CERTIFICATE";
    static constexpr const char* CREATE_HTTPS_CERTIFICATE = "CREATE_HTTPS_CERTIFICATE";
    static constexpr const char* SET_ADMIN_ENCRYPTION_SETTINGS = "SET_ADMIN_ENCRYPTION_SETTINGS";
    static constexpr const char* GET_ADMIN_ENCRYPTION_SETTINGS = "GET_ADMIN_ENCRYPTION_SETTINGS";
    static constexpr const char* CREATE_ADMIN_CERTIFICATE = "CREATE_ADMIN_CERTIFICATE";
    // Field names.
    static constexpr const char* errorMessage = "errorMessage";
    // Field names share this class scope with the command words but serve another lookup: a
    // command word goes to FindRequestType or FindResponseType, a field name to IndexOf on the
    // result. Swapping the two compiles and comes back as a miss.
    static constexpr const char* warningMessage = "warningMessage";
    static constexpr const char* result = "result";
    static constexpr const char* ftpServerNameList = "ftpServerNameList";
    static constexpr const char* httpServerNameList = "httpServerNameList";
    static constexpr const char* engineVersion = "engineVersion";
    static constexpr const char* adminServerIP = "adminServerIP";
    static constexpr const char* adminServerPort = "adminServerPort";
    static constexpr const char* adminSecureServerPort = "adminSecureServerPort";
    // Starts with a capital, as the Error, CGI and ISAPI names below do. IndexOf ignores that, but
    // a plain string comparison does not.
    static constexpr const char* IPStatusString = "IPStatusString";
    static constexpr const char* adminIsSuper = "adminIsSuper";
    static constexpr const char* path = "path";
    static constexpr const char* selectFile = "selectFile";
    static constexpr const char* pathList = "pathList";
    static constexpr const char* fileList = "fileList";
    static constexpr const char* serverName = "serverName";
    // Close to userName and groupName but a field of its own. The command's descriptor fixes which
    // of the three it has; asking for another gives -1 from IndexOf and NotFound from
    // PLData::GetValue.
    static constexpr const char* userOrGroupName = "userOrGroupName";
    static constexpr const char* maxAccountConnections = "maxAccountConnections";
    static constexpr const char* maxIPConnections = "maxIPConnections";
    // This text is the wire spelling and has to stay letter for letter the same in both programs,
    // because IndexOf overlooks letter case and nothing else. The same holds for userRation below.
    static constexpr const char* idleTimout = "idleTimout";
    static constexpr const char* userRation = "userRation";
    static constexpr const char* usageQuota = "usageQuota";
    static constexpr const char* maximumQuota = "maximumQuota";
    static constexpr const char* changePasswordEnabled = "changePasswordEnabled";
    static constexpr const char* domainName = "domainName";
    static constexpr const char* homeFolderChecked = "homeFolderChecked";
    static constexpr const char* downloadChecked = "downloadChecked";
    static constexpr const char* uploadChecked = "uploadChecked";
    // Not the same field as removeChecked below; a command that has both needs a value for each.
    static constexpr const char* deleteChecked = "deleteChecked";
    static constexpr const char* listChecked = "listChecked";
    static constexpr const char* createChecked = "createChecked";
    static constexpr const char* removeChecked = "removeChecked";
    static constexpr const char* cdChecked = "cdChecked";
    static constexpr const char* inheritChecked = "inheritChecked";
    static constexpr const char* userName = "userName";
    static constexpr const char* filterMode = "filterMode";
    static constexpr const char* filterData = "filterData";
    static constexpr const char* groupName = "groupName";
    static constexpr const char* serverType = "serverType";
    static constexpr const char* httpHomeFolder = "httpHomeFolder";
    static constexpr const char* password = "password";
    static constexpr const char* ip = "ip";
    static constexpr const char* connectionLimit = "connectionLimit";
    static constexpr const char* listeningPort = "listeningPort";
    static constexpr const char* manualPASVEnabled = "manualPASVEnabled";
    static constexpr const char* manualPASVIP = "manualPASVIP";
    static constexpr const char* portRangeMin = "portRangeMin";
    static constexpr const char* portRangeMax = "portRangeMax";
    static constexpr const char* pasvWanIPEnabled = "pasvWanIPEnabled";
    static constexpr const char* md5Enabled = "md5Enabled";
    static constexpr const char* quotaEnabled = "quotaEnabled";
    // Phrased as a negative, like modeZDisabledForLAN and unlike the neighbours that end in
    // Enabled. Code that handles such flags in one loop must not assume that they all point the
    // same way.
    static constexpr const char* fxpDisabled = "fxpDisabled";
    static constexpr const char* antiHammeringEnabled = "antiHammeringEnabled";
    static constexpr const char* secureServerPort = "secureServerPort";
    static constexpr const char* maxPOSTSize = "maxPOSTSize";
    // The number in the name is the HTTP status code. There are names for 401, 403, 404, 500 and
    // 501 only, so a name built from another code, such as "Error502Page", is no field and IndexOf
    // gives -1.
    static constexpr const char* Error401Page = "Error401Page";
    static constexpr const char* Error403Page = "Error403Page";
    static constexpr const char* Error404Page = "Error404Page";
    static constexpr const char* Error500Page = "Error500Page";
    static constexpr const char* Error501Page = "Error501Page";
    static constexpr const char* secureServerRunning = "secureServerRunning";
    static constexpr const char* serverRunning = "serverRunning";
    static constexpr const char* countryName = "countryName";
    static constexpr const char* fileLogsEnabled = "fileLogsEnabled";
    static constexpr const char* screenLogsEnabled = "screenLogsEnabled";
    static constexpr const char* logFormat = "logFormat";
    static constexpr const char* logRotationDay = "logRotationDay";
    static constexpr const char* logRotationHour = "logRotationHour";
    static constexpr const char* logFile = "logFile";
    static constexpr const char* clientPort = "clientPort";
    static constexpr const char* userCount = "userCount";
    static constexpr const char* hostName = "hostName";
    static constexpr const char* autoDetectWANIP = "autoDetectWANIP";
    static constexpr const char* manualDYNDNSEnabled = "manualDYNDNSEnabled";
    // Dynamic DNS fields are spelled dynDNS here and dynamicDNS further down. IndexOf does not
    // treat the two as equal: "dynamicDNSEnabled" is not a field name.
    static constexpr const char* dynDNSEnabled = "dynDNSEnabled";
    static constexpr const char* lastReadTime = "lastReadTime";
    static constexpr const char* dynDNSStatus = "dynDNSStatus";
    static constexpr const char* countryResolutionEnabled = "countryResolutionEnabled";
    static constexpr const char* domainResolutionEnabled = "domainResolutionEnabled";
    static constexpr const char* requireAuthorization = "requireAuthorization";
    static constexpr const char* userNameList = "userNameList";
    static constexpr const char* groupNameList = "groupNameList";
    static constexpr const char* isGroup = "isGroup";
    static constexpr const char* downloadLimit = "downloadLimit";
    static constexpr const char* uploadLimit = "uploadLimit";
    // Singular, while mimeContentTypes and compressionExtensions are plural, so "mimeExtensions"
    // finds nothing.
    static constexpr const char* mimeExtension = "mimeExtension";
    static constexpr const char* mimeContentTypes = "mimeContentTypes";
    static constexpr const char* compressionExtensions = "compressionExtensions";
    static constexpr const char* compressionLevels = "compressionLevels";
    static constexpr const char* compressionMaxSize = "compressionMaxSize";
    static constexpr const char* modeZEnabled = "modeZEnabled";
    static constexpr const char* modeZDisabledForLAN = "modeZDisabledForLAN";
    static constexpr const char* clientCount = "clientCount";
    static constexpr const char* downloadBytes = "downloadBytes";
    static constexpr const char* uploadBytes = "uploadBytes";
    static constexpr const char* domainList = "domainList";
    static constexpr const char* adminPassword = "adminPassword";
    static constexpr const char* logLines = "logLines";
    static constexpr const char* directoryCacheEnabled = "directoryCacheEnabled";
    static constexpr const char* fileCacheEnabled = "fileCacheEnabled";
    static constexpr const char* cacheMode = "cacheMode";
    static constexpr const char* cacheSize = "cacheSize";
    static constexpr const char* cacheData = "cacheData";
    static constexpr const char* totalCacheHitRate = "totalCacheHitRate";
    static constexpr const char* totalCacheSize = "totalCacheSize";
    static constexpr const char* defaultPages = "defaultPages";
    static constexpr const char* actionData = "actionData";
    static constexpr const char* dynamicDNSDomainList = "dynamicDNSDomainList";
    static constexpr const char* dynamicDNSDomainName = "dynamicDNSDomainName";
    static constexpr const char* dynamicDNSType = "dynamicDNSType";
    static constexpr const char* logFieldsString = "logFieldsString";
    static constexpr const char* customBanner = "customBanner";
    static constexpr const char* loginMessage = "loginMessage";
    static constexpr const char* goodbyeMessage = "goodbyeMessage";
    // The five CGI names have ISAPI twins with the same endings, from Extensions to Timeout, so
    // either prefix with one of these endings gives a valid name. ISAPIFilters stands outside the
    // scheme and has no CGI twin.
    static constexpr const char* CGIExtensions = "CGIExtensions";
    static constexpr const char* CGIFiles = "CGIFiles";
    static constexpr const char* CGIExecutableExtensions = "CGIExecutableExtensions";
    static constexpr const char* CGIAssignedPaths = "CGIAssignedPaths";
    static constexpr const char* CGITimeout = "CGITimeout";
    static constexpr const char* ISAPIExtensions = "ISAPIExtensions";
    static constexpr const char* ISAPIFiles = "ISAPIFiles";
    static constexpr const char* ISAPIExecutableExtensions = "ISAPIExecutableExtensions";
    static constexpr const char* ISAPIAssignedPaths = "ISAPIAssignedPaths";
    static constexpr const char* ISAPITimeout = "ISAPITimeout";
    static constexpr const char* ISAPIFilters = "ISAPIFilters";
    // Has a small n where userName has a capital. IndexOf("adminUserName") still finds it, since
    // only the case differs, but an exact comparison of the two texts fails.
    static constexpr const char* adminUsername = "adminUsername";
    static constexpr const char* adminUsersAll = "adminUsersAll";
    static constexpr const char* adminFolders = "adminFolders";
    // The Associated names put FTP before Web and the All names below do the reverse. Match them
    // by name, not by place, when handling the pairs together.
    static constexpr const char* adminAssociatedFTPServers = "adminAssociatedFTPServers";
    static constexpr const char* adminAssociatedWebDomains = "adminAssociatedWebDomains";
    static constexpr const char* adminFTPUsersCount = "adminFTPUsersCount";
    static constexpr const char* adminAllWebDomains = "adminAllWebDomains";
    static constexpr const char* adminAllFTPServers = "adminAllFTPServers";
    // Also the beginning of defaultHTMLPageMessageFooter, so a search by prefix would hit both
    // fields.
    static constexpr const char* defaultHTMLPageMessage = "defaultHTMLPageMessage";
    static constexpr const char* defaultHTMLPageMessageFooter = "defaultHTMLPageMessageFooter";
    static constexpr const char* defaultHTMLPageTITLE = "defaultHTMLPageTITLE";
    static constexpr const char* defaultHTMLPageBackgroundColor = "defaultHTMLPageBackgroundColor";
    static constexpr const char* defaultHTMLPageTopPanelColor = "defaultHTMLPageTopPanelColor";
    static constexpr const char* defaultHTMLPageOddRowColor = "defaultHTMLPageOddRowColor";
    static constexpr const char* defaultHTMLPageEvenRowColor = "defaultHTMLPageEvenRowColor";
    static constexpr const char* defaultHTMLPageLinkColor = "defaultHTMLPageLinkColor";
    static constexpr const char* defaultHTMLPageActiveLinkColor = "defaultHTMLPageActiveLinkColor";
    static constexpr const char* defaultHTMLPageVisitedLinkColor = "defaultHTMLPageVisitedLinkColor";
    static constexpr const char* defaultHTMLPagePlainTextColor = "defaultHTMLPagePlainTextColor";
    static constexpr const char* defaultHTMLPageFontFace = "defaultHTMLPageFontFace";
    static constexpr const char* defaultHTMLPageFontSize = "defaultHTMLPageFontSize";
    static constexpr const char* userDataList = "userDataList";
    static constexpr const char* certFile = "certFile";
    static constexpr const char* privateKey = "privateKey";
    static constexpr const char* passphrase = "passphrase";
    static constexpr const char* sslEnabled = "sslEnabled";
    static constexpr const char* acceptedHosts = "acceptedHosts";
    static constexpr const char* commonName = "commonName";
    static constexpr const char* countryCode = "countryCode";
    // A plain word at class scope, like city, path, result and ip. Inside a PLTypeList member a
    // local variable or parameter of the same name hides the constant; qualify it with
    // PLTypeList:: there.
    static constexpr const char* state = "state";
    static constexpr const char* city = "city";
    static constexpr const char* contactEmail = "contactEmail";
    static constexpr const char* keySize = "keySize";
    static constexpr const char* organization = "organization";
    static constexpr const char* organizationUnit = "organizationUnit";
    static constexpr const char* assignCertToServer = "assignCertToServer";
    static constexpr const char* lastPath = "lastPath";
    static constexpr const char* reverseDNSEnabled = "reverseDNSEnabled";
    // A text and its switch are separate fields: customBanner goes with this one and loginMessage
    // with loginMessageEnabled. goodbyeMessage has no such partner, so appending Enabled to a
    // message name does not work for it.
    static constexpr const char* customBannerEnabled = "customBannerEnabled";
    static constexpr const char* loginMessageEnabled = "loginMessageEnabled";
    // Where a constant stands in this class has no effect on messages, because wire order comes
    // from the descriptors. A new one needs no definition outside the class: static constexpr
    // members are implicitly inline from C++17 on.
    static constexpr const char* adminWebDomainsCount = "adminWebDomainsCount";
};

}  // namespace tellar
