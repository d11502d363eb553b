/*
 * Holds the table of command words with their field lists and turns it, once, into the lists that
 * lookups search. WordTable supplies the rows; BuiltLists walks them on its first call and gathers
 * request types, reply types, words and distinct field names. The two finders search one type list
 * each and answer a shared empty type on a miss, so the caller gets a lasting reference either
 * way. Creating a PLTypeList prepares the lists together with the settings lock and cache, and
 * destroying it frees that cache. The lookups are static and work without an instance, since the
 * first one builds what it needs.
 */
#include "common/PLTypeList.h"

#include <optional>

#include "common/SettingsFiles.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Fields = std::vector<std::string>;

// One row of the table. The two sides are kept apart because a word need not have both, and an
// empty list is not the same as nullopt. CHECK_CONNECTION has Fields{} as its request, so it is
// found there and gives a message with its own word and no fields. ERROR has nullopt there, so
// asking for it as a request gives the empty type.
struct WordEntry {
    // Points at a string literal of the table, so nothing has to own or free it and it stays valid
    // for the whole run.
    const char* word;
    std::optional<Fields> request;  // nullopt: the word has no request side
    std::optional<Fields> reply;    // nullopt: the word has no reply side
};

// Every command word with its request and reply fields in wire order.
const std::vector<WordEntry>& WordTable() {
    // Filled on the first call and const afterwards, so readers need no lock; the language makes
    // other threads wait while the first one fills it. The order of names in a list is the order
    // of the value slots in a message, and related commands do not share it: quotaEnabled is slot
    // 1 of the SET_FTP_OPTIONS request but slot 9 of the GET_FTP_OPTIONS reply. A new word must
    // differ from the others by more than letter case, because a lookup stops at the first match.
    static const std::vector<WordEntry> table = {
        {"ERROR", std::nullopt, Fields{"errorMessage"}},
        {"WARNING_TYPE", std::nullopt, Fields{"warningMessage"}},
        {"CHECK_CONNECTION", Fields{}, Fields{"result"}},
        {"INITIALIZE", Fields{},
         Fields{"ftpServerNameList", "httpServerNameList", "engineVersion", "adminServerIP", "adminServerPort",
                "adminSecureServerPort", "IPStatusString", "adminIsSuper"}},
        {"GET_FOLDER_LIST", Fields{"path", "selectFile"}, Fields{"result", "pathList", "fileList"}},
        {"GET_FOLDER_LIST_NO_DEFAULT", Fields{"path"}, Fields{"result"}},
        {"ADD_NEW_FTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"ADD_NEW_HTTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"GET_FTP_PERMISSION_VALUES", Fields{"serverName", "userOrGroupName"},
         Fields{"maxAccountConnections", "maxIPConnections", "idleTimout", "userRation", "usageQuota", "maximumQuota",
                "changePasswordEnabled"}},
        {"GET_HTTP_PERMISSION_VALUES", Fields{"serverName", "domainName", "userOrGroupName"},
         Fields{"maxAccountConnections", "maxIPConnections", "idleTimout", "userRation", "usageQuota", "maximumQuota"}},
        {"SET_FTP_PERMISSION_VALUES",
         Fields{"serverName", "userOrGroupName", "maxAccountConnections", "maxIPConnections", "idleTimout",
                "userRation", "usageQuota", "maximumQuota", "changePasswordEnabled"},
         Fields{"result"}},
        {"SET_HTTP_PERMISSION_VALUES",
         Fields{"serverName", "domainName", "userOrGroupName", "maxAccountConnections", "maxIPConnections",
                "idleTimout", "userRation", "usageQuota", "maximumQuota"},
         Fields{"result"}},
        {"GET_FTP_PERMISSION_DATA", Fields{"serverName", "userOrGroupName", "path"},
         Fields{"homeFolderChecked", "downloadChecked", "uploadChecked", "deleteChecked", "listChecked",
                "createChecked", "removeChecked", "cdChecked", "inheritChecked"}},
        {"GET_HTTP_PERMISSION_DATA", Fields{"serverName", "domainName", "path", "userName"},
         Fields{"result", "uploadChecked", "deleteChecked", "downloadChecked", "createChecked", "removeChecked",
                "inheritChecked", "listChecked"}},
        {"SET_FTP_PERMISSION_DATA",
         Fields{"serverName", "userOrGroupName", "path", "cdChecked", "createChecked", "deleteChecked",
                "inheritChecked", "listChecked", "downloadChecked", "removeChecked", "uploadChecked"},
         Fields{"result"}},
        {"SET_HTTP_PERMISSION_DATA",
         Fields{"serverName", "domainName", "path", "userName", "deleteChecked", "downloadChecked", "inheritChecked",
                "listChecked", "createChecked", "removeChecked", "uploadChecked"},
         Fields{"result"}},
        {"SET_FTP_IP_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result", "filterData"}},
        {"SET_HTTP_IP_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result", "filterData"}},
        {"GET_FTP_IP_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"GET_HTTP_IP_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"SET_FTP_COUNTRY_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result"}},
        {"SET_HTTP_COUNTRY_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result"}},
        {"GET_FTP_COUNTRY_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"GET_HTTP_COUNTRY_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"SET_FTP_DOMAIN_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result"}},
        {"SET_HTTP_DOMAIN_FILTER_MODE_DATA", Fields{"serverName", "filterMode", "filterData"}, Fields{"result"}},
        {"GET_FTP_DOMAIN_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"GET_HTTP_DOMAIN_FILTER_MODE_DATA", Fields{"serverName"}, Fields{"filterMode", "filterData"}},
        {"SET_GROUP_OF_FTP_USER", Fields{"serverName", "userName", "groupName"}, Fields{"result"}},
        {"SET_GROUP_OF_HTTP_USER", Fields{"serverName", "domainName", "userName", "groupName"}, Fields{"result"}},
        {"RESTART_FTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"RESTART_HTTP_SERVER", Fields{"serverName", "serverType"}, Fields{"result"}},
        {"STOP_FTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"STOP_HTTP_SERVER", Fields{"serverName", "serverType"}, Fields{"result"}},
        {"GET_FTP_ALL_PATHS", Fields{"serverName", "userOrGroupName"}, Fields{"pathList"}},
        {"SET_FTP_HOME_DIR", Fields{"serverName", "userOrGroupName", "path"}, Fields{"result"}},
        {"SET_HTTP_HOME_DIR", Fields{"serverName", "domainName", "path", "homeFolderChecked"}, Fields{"result"}},
        {"GET_HTTP_HOME_DIR", Fields{"serverName", "domainName"}, Fields{"httpHomeFolder"}},
        {"ADD_NEW_FTP_USER", Fields{"serverName", "userName", "password", "groupName"}, Fields{"result"}},
        {"ADD_NEW_HTTP_USER", Fields{"serverName", "domainName", "userName", "password", "groupName"},
         Fields{"result"}},
        {"DELETE_FTP_USER", Fields{"serverName", "userName"}, Fields{"result"}},
        {"DELETE_HTTP_USER", Fields{"serverName", "domainName", "userName"}, Fields{"result"}},
        {"ADD_FTP_GROUP", Fields{"serverName", "groupName"}, Fields{"result"}},
        {"ADD_HTTP_GROUP", Fields{"serverName", "domainName", "groupName"}, Fields{"result"}},
        {"DELETE_FTP_GROUP", Fields{"serverName", "groupName"}, Fields{"result"}},
        {"DELETE_HTTP_GROUP", Fields{"serverName", "domainName", "groupName"}, Fields{"result"}},
        {"ADD_FTP_FOLDER", Fields{"serverName", "userOrGroupName", "path"}, Fields{"result"}},
        {"ADD_HTTP_FOLDER", Fields{"serverName", "domainName", "path"}, Fields{"result"}},
        {"DELETE_FTP_FOLDER", Fields{"serverName", "userName", "path"}, Fields{"result"}},
        {"DELETE_HTTP_FOLDER", Fields{"serverName", "domainName", "path"}, Fields{"result"}},
        {"SET_FTP_PASSWORD", Fields{"serverName", "userName", "password"}, Fields{"result"}},
        {"SET_HTTP_PASSWORD", Fields{"serverName", "domainName", "userName", "password"}, Fields{"result"}},
        {"GET_FTP_OPTIONS", Fields{"serverName"},
         Fields{"ip", "connectionLimit", "listeningPort", "manualPASVEnabled", "manualPASVIP", "portRangeMin",
                "portRangeMax", "pasvWanIPEnabled", "md5Enabled", "quotaEnabled", "fxpDisabled",
                "antiHammeringEnabled"}},
        {"GET_HTTP_OPTIONS", Fields{"serverName", "domainName"},
         Fields{"ip", "connectionLimit", "listeningPort", "secureServerPort", "quotaEnabled", "maxPOSTSize"}},
        {"SET_FTP_OPTIONS",
         Fields{"serverName", "quotaEnabled", "connectionLimit", "listeningPort", "manualPASVEnabled", "manualPASVIP",
                "portRangeMin", "portRangeMax", "pasvWanIPEnabled", "ip", "md5Enabled", "fxpDisabled",
                "antiHammeringEnabled"},
         Fields{"result"}},
        {"SET_HTTP_DOMAIN_OPTIONS", Fields{"serverName", "domainName", "quotaEnabled", "maxPOSTSize"},
         Fields{"result"}},
        {"SET_HTTP_SERVER_OPTIONS", Fields{"serverName", "ip", "listeningPort", "connectionLimit", "secureServerPort"},
         Fields{"result"}},
        {"SET_HTTP_ERROR_PAGES",
         Fields{"serverName", "domainName", "Error401Page", "Error403Page", "Error404Page", "Error500Page",
                "Error501Page"},
         Fields{"result"}},
        {"GET_HTTP_ERROR_PAGES", Fields{"serverName", "domainName"},
         Fields{"Error401Page", "Error403Page", "Error404Page", "Error500Page", "Error501Page"}},
        {"FTP_SERVER_ACTIVE", Fields{"serverName"}, Fields{"result"}},
        {"HTTP_SERVER_ACTIVE", Fields{"serverName"}, Fields{"secureServerRunning", "serverRunning"}},
        {"FTP_COUNTRY_FILTER_ENABLED", Fields{"serverName"}, Fields{"result"}},
        {"HTTP_COUNTRY_FILTER_ENABLED", Fields{"serverName"}, Fields{"result"}},
        {"FTP_DOMAIN_FILTER_ENABLED", Fields{"serverName"}, Fields{"result"}},
        {"HTTP_DOMAIN_FILTER_ENABLED", Fields{"serverName"}, Fields{"result"}},
        {"ADD_FTP_FILTER_IP", Fields{"serverName", "ip"}, Fields{"result"}},
        {"ADD_HTTP_FILTER_IP", Fields{"serverName", "ip"}, Fields{"result"}},
        {"ADD_FTP_FILTER_COUNTRY", Fields{"serverName", "countryName"}, Fields{"result"}},
        {"ADD_HTTP_FILTER_COUNTRY", Fields{"serverName", "countryName"}, Fields{"result"}},
        {"ADD_FTP_FILTER_DOMAIN", Fields{"serverName", "filterData"}, Fields{"result"}},
        {"ADD_HTTP_FILTER_DOMAIN", Fields{"serverName", "filterData"}, Fields{"result"}},
        {"CLEAR_FTP_FILTER_COUNTRY_LIST", Fields{"serverName"}, Fields{"result"}},
        {"CLEAR_HTTP_FILTER_COUNTRY_LIST", Fields{"serverName"}, Fields{"result"}},
        {"CLEAR_FTP_FILTER_DOMAIN_LIST", Fields{"serverName"}, Fields{"result"}},
        {"CLEAR_HTTP_FILTER_DOMAIN_LIST", Fields{"serverName"}, Fields{"result"}},
        {"SET_FTP_LOG_SETTINGS",
         Fields{"serverName", "fileLogsEnabled", "screenLogsEnabled", "logFormat", "logRotationDay", "logRotationHour",
                "logFile"},
         Fields{"result"}},
        {"SET_HTTP_LOG_SETTINGS",
         Fields{"serverName", "domainName", "fileLogsEnabled", "screenLogsEnabled", "logFormat", "logRotationDay",
                "logRotationHour", "logFile"},
         Fields{"result"}},
        {"GET_FTP_LOG_SETTINGS", Fields{"serverName"},
         Fields{"logRotationHour", "logRotationDay", "logFormat", "logFile", "fileLogsEnabled", "screenLogsEnabled"}},
        {"GET_HTTP_LOG_SETTINGS", Fields{"serverName", "domainName"},
         Fields{"logRotationHour", "logRotationDay", "logFormat", "logFile", "fileLogsEnabled", "screenLogsEnabled"}},
        {"DISCONNECT_FTP_USER", Fields{"serverName", "ip", "clientPort"}, Fields{"result"}},
        {"DISCONNECT_HTTP_USER", Fields{"serverName", "ip", "clientPort"}, Fields{"result"}},
        {"DISCONNECT_ALL_FTP", Fields{"serverName"}, Fields{"result"}},
        {"DISCONNECT_ALL_HTTP", Fields{"serverName"}, Fields{"result"}},
        {"GET_FTP_USER_COUNT", Fields{"serverName"}, Fields{"userCount"}},
        {"GET_HTTP_USER_COUNT", Fields{"serverName"}, Fields{"userCount"}},
        {"DELETE_FTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"DELETE_HTTP_SERVER", Fields{"serverName"}, Fields{"result"}},
        {"GET_FTP_LOG_FILE_LOC", Fields{"serverName", "logFormat"}, Fields{"logFile"}},
        {"GET_HTTP_LOG_FILE_LOC", Fields{"serverName", "domainName", "logFormat"}, Fields{"logFile"}},
        {"SET_FTP_DYNAMIC_DNS_PARAMETERS",
         Fields{"serverName", "hostName", "userName", "password", "autoDetectWANIP", "manualDYNDNSEnabled",
                "dynDNSEnabled", "lastReadTime"},
         Fields{"dynDNSStatus", "lastReadTime"}},
        {"SET_HTTP_DYNAMIC_DNS_PARAMETERS",
         Fields{"serverName", "hostName", "userName", "password", "autoDetectWANIP", "manualDYNDNSEnabled",
                "dynDNSEnabled", "lastReadTime"},
         Fields{"dynDNSStatus", "lastReadTime"}},
        {"GET_FTP_DYNAMIC_DNS_PARAMETERS", Fields{"serverName", "lastReadTime"},
         Fields{"hostName", "userName", "password", "autoDetectWANIP", "manualDYNDNSEnabled", "dynDNSEnabled",
                "dynDNSStatus", "lastReadTime"}},
        {"GET_HTTP_DYNAMIC_DNS_PARAMETERS", Fields{"serverName", "lastReadTime"},
         Fields{"hostName", "userName", "password", "autoDetectWANIP", "manualDYNDNSEnabled", "dynDNSEnabled",
                "dynDNSStatus", "lastReadTime"}},
        {"ADD_IP_AND_DISCONNECT_FTP", Fields{"serverName", "ip", "clientPort"}, Fields{"result"}},
        {"ADD_IP_AND_DISCONNECT_HTTP", Fields{"serverName", "ip", "clientPort"}, Fields{"result"}},
        {"ENABLE_FTP_COUNTRY_RESOLUTION", Fields{"serverName", "countryResolutionEnabled"}, Fields{"result"}},
        {"ENABLE_HTTP_COUNTRY_RESOLUTION", Fields{"serverName", "countryResolutionEnabled"}, Fields{"result"}},
        {"ENABLE_FTP_DOMAIN_RESOLUTION", Fields{"serverName", "domainResolutionEnabled"}, Fields{"result"}},
        {"ENABLE_HTTP_DOMAIN_RESOLUTION", Fields{"serverName", "domainResolutionEnabled"}, Fields{"result"}},
        {"GET_HTTP_FOLDER_OPTIONS", Fields{"serverName", "domainName", "path"},
         Fields{"result", "homeFolderChecked", "requireAuthorization", "userNameList", "groupNameList"}},
        {"SET_HTTP_AUTHORIZATION", Fields{"serverName", "domainName", "path", "requireAuthorization"},
         Fields{"result"}},
        {"REMOVE_USER_GROUP_FROM_HTTP_FOLDER", Fields{"serverName", "domainName", "path", "isGroup", "userOrGroupName"},
         Fields{"result"}},
        {"ASSIGN_USER_GROUP_TO_HTTP_FOLDER", Fields{"serverName", "domainName", "path", "isGroup", "userOrGroupName"},
         Fields{"result"}},
        {"ADD_HTTP_DOMAIN", Fields{"serverName", "domainName"}, Fields{"result"}},
        {"DELETE_HTTP_DOMAIN", Fields{"serverName", "domainName"}, Fields{"result"}},
        {"SET_FTP_SPEED_OPTIONS", Fields{"serverName", "userOrGroupName", "downloadLimit", "uploadLimit"},
         Fields{"result"}},
        {"GET_FTP_SPEED_OPTIONS", Fields{"serverName", "userOrGroupName"}, Fields{"downloadLimit", "uploadLimit"}},
        {"SET_HTTP_SPEED_OPTIONS",
         Fields{"serverName", "domainName", "userOrGroupName", "downloadLimit", "uploadLimit"}, Fields{"result"}},
        {"GET_HTTP_SPEED_OPTIONS", Fields{"serverName", "domainName", "userOrGroupName"},
         Fields{"downloadLimit", "uploadLimit"}},
        {"GET_HTTP_MIME_TYPES", Fields{"serverName", "domainName"}, Fields{"mimeExtension", "mimeContentTypes"}},
        {"SET_HTTP_MIME_TYPES", Fields{"serverName", "domainName", "mimeExtension", "mimeContentTypes"},
         Fields{"result"}},
        {"GET_HTTP_COMPRESSION_TYPES", Fields{"serverName", "domainName"},
         Fields{"compressionExtensions", "compressionLevels", "compressionMaxSize"}},
        {"SET_HTTP_COMPRESSION_TYPES",
         Fields{"serverName", "domainName", "compressionExtensions", "compressionLevels", "compressionMaxSize"},
         Fields{"result"}},
        {"GET_FTP_COMPRESSION_TYPES", Fields{"serverName"},
         Fields{"compressionExtensions", "compressionLevels", "modeZEnabled", "modeZDisabledForLAN"}},
        {"SET_FTP_COMPRESSION_TYPES",
         Fields{"serverName", "compressionExtensions", "compressionLevels", "modeZEnabled", "modeZDisabledForLAN"},
         Fields{"result"}},
        {"GET_FTP_STATUS", Fields{"serverName"},
         Fields{"serverRunning", "clientCount", "downloadBytes", "uploadBytes"}},
        {"GET_HTTP_STATUS", Fields{"serverName"},
         Fields{"serverRunning", "secureServerRunning", "clientCount", "downloadBytes", "uploadBytes"}},
        {"GET_FTP_GROUP_LIST", Fields{"serverName"}, Fields{"userNameList", "groupNameList"}},
        {"GET_HTTP_USER_GROUP_LIST", Fields{"serverName", "domainName"}, Fields{"userNameList", "groupNameList"}},
        {"GET_HTTP_DOMAIN_LIST", Fields{"serverName"}, Fields{"domainList"}},
        {"GET_HTTP_ALL_PATHS", Fields{"serverName", "domainName"}, Fields{"pathList"}},
        {"GET_FTP_DYNAMIC_DNS_STATUS", Fields{"serverName", "lastReadTime"}, Fields{"dynDNSStatus", "lastReadTime"}},
        {"GET_HTTP_DYNAMIC_DNS_STATUS", Fields{"serverName", "lastReadTime"}, Fields{"dynDNSStatus", "lastReadTime"}},
        {"CHANGE_ADMIN_SETTINGS", Fields{"ip", "listeningPort", "secureServerPort"}, Fields{"result"}},
        {"CHANGE_ADMIN_PASSWORD", Fields{"adminPassword"}, Fields{"result"}},
        {"GET_HTTP_LOG_TEXT", Fields{"serverName", "domainName", "lastReadTime"}, Fields{"logLines", "lastReadTime"}},
        {"GET_FTP_LOG_TEXT", Fields{"serverName", "lastReadTime"}, Fields{"logLines", "lastReadTime"}},
        {"SET_CACHE_OPTIONS", Fields{"directoryCacheEnabled", "fileCacheEnabled", "cacheMode", "cacheSize"},
         Fields{"result"}},
        {"GET_CACHE_OPTIONS", Fields{}, Fields{"directoryCacheEnabled", "fileCacheEnabled", "cacheMode", "cacheSize"}},
        {"CLEAR_CACHE", Fields{}, Fields{"result"}},
        {"GET_CACHE_DATA", Fields{}, Fields{"cacheData", "totalCacheHitRate", "totalCacheSize"}},
        {"SET_HTTP_DEFAULT_PAGES", Fields{"serverName", "domainName", "defaultPages"}, Fields{"result"}},
        {"GET_HTTP_DEFAULT_PAGES", Fields{"serverName", "domainName"}, Fields{"defaultPages"}},
        {"GET_FTP_ACTIONS", Fields{"serverName"}, Fields{"result", "actionData"}},
        {"GET_HTTP_ACTIONS", Fields{"serverName"}, Fields{"result", "actionData"}},
        {"SET_P2P_NETWORK_SETTINGS", std::nullopt, std::nullopt},
        {"GET_P2P_NETWORK_SETTINGS", std::nullopt, std::nullopt},
        {"CLEAR_FTP_SCREEN_LOGS", Fields{"serverName"}, Fields{"result"}},
        {"CLEAR_HTTP_SCREEN_LOGS", Fields{"serverName", "domainName"}, Fields{"result"}},
        {"GET_DYNAMIC_DNS_DOMAINS", Fields{}, Fields{"dynamicDNSDomainList"}},
        {"GET_DYNAMIC_DNS_PARAMETERS", Fields{"dynamicDNSDomainName"},
         Fields{"userName", "password", "dynamicDNSType", "autoDetectWANIP", "manualDYNDNSEnabled", "dynDNSStatus"}},
        {"SET_DYNAMIC_DNS_PARAMETERS",
         Fields{"dynamicDNSDomainName", "userName", "password", "dynamicDNSType", "autoDetectWANIP",
                "manualDYNDNSEnabled"},
         Fields{"dynDNSStatus"}},
        {"ADD_DYN_DNS_DOMAIN", Fields{"dynamicDNSDomainName"}, Fields{"result"}},
        {"DELETE_DYN_DNS_DOMAIN", Fields{"dynamicDNSDomainName"}, Fields{"result"}},
        {"GET_DYNAMIC_DNS_STATUS", Fields{"dynamicDNSDomainName"}, Fields{"dynDNSStatus"}},
        {"SET_HTTP_LOG_FIELDS", Fields{"serverName", "domainName", "logFieldsString"}, Fields{"result"}},
        {"SET_FTP_LOG_FIELDS", Fields{"serverName", "logFieldsString"}, Fields{"result"}},
        {"GET_HTTP_LOG_FIELDS", Fields{"serverName", "domainName"}, Fields{"logFieldsString"}},
        {"GET_FTP_LOG_FIELDS", Fields{"serverName"}, Fields{"logFieldsString"}},
        {"GET_FTP_MESSAGES", Fields{"serverName"}, Fields{"customBanner", "loginMessage", "goodbyeMessage"}},
        {"SET_FTP_MESSAGES", Fields{"serverName", "customBanner", "loginMessage", "goodbyeMessage"}, Fields{"result"}},
        {"GET_HTTP_CGI_DATA", Fields{"serverName", "domainName"},
         Fields{"CGIExtensions", "CGIFiles", "CGIExecutableExtensions", "CGIAssignedPaths", "CGITimeout"}},
        {"SET_HTTP_CGI_DATA",
         Fields{"serverName", "domainName", "CGIExtensions", "CGIFiles", "CGIExecutableExtensions", "CGIAssignedPaths",
                "CGITimeout"},
         Fields{"result"}},
        {"GET_HTTP_ISAPI_DATA", Fields{"serverName", "domainName"},
         Fields{"ISAPIExtensions", "ISAPIFiles", "ISAPIExecutableExtensions", "ISAPIAssignedPaths", "ISAPITimeout"}},
        {"SET_HTTP_ISAPI_DATA",
         Fields{"serverName", "domainName", "ISAPIExtensions", "ISAPIFiles", "ISAPIExecutableExtensions",
                "ISAPIAssignedPaths", "ISAPITimeout"},
         Fields{"result"}},
        {"SET_HTTP_ISAPI_FILTERS", Fields{"serverName", "domainName", "ISAPIFilters"}, Fields{"result"}},
        {"GET_HTTP_ISAPI_FILTERS", Fields{"serverName", "domainName"}, Fields{"ISAPIFilters"}},
        {"ADD_ADMIN_USER", Fields{"adminUsername", "adminPassword"}, Fields{"result"}},
        {"RESET_ADMIN_PASSWORD", Fields{"adminUsername"}, Fields{"result"}},
        {"REMOVE_ADMIN_USER", Fields{"adminUsername"}, Fields{"result"}},
        {"GET_ADMIN_USERS", Fields{"result"}, Fields{"adminUsersAll"}},
        {"SET_ADMIN_FOLDERS", Fields{"adminUsername", "adminFolders"}, Fields{"result"}},
        {"GET_ADMIN_FOLDERS", Fields{"adminUsername"}, Fields{"adminUsername", "adminFolders"}},
        {"SET_ADMIN_SETTINGS",
         Fields{"adminUsername", "adminAssociatedFTPServers", "adminAssociatedWebDomains", "adminIsSuper",
                "adminFTPUsersCount"},
         Fields{"result"}},
        {"GET_ADMIN_SETTINGS", Fields{"adminUsername"},
         Fields{"adminAssociatedFTPServers", "adminAssociatedWebDomains", "adminAllWebDomains", "adminAllFTPServers",
                "adminIsSuper", "adminFTPUsersCount"}},
        {"SET_HTTP_DEFAULT_PAGE_OPTIONS",
         Fields{"serverName", "domainName", "defaultHTMLPageMessage", "defaultHTMLPageMessageFooter",
                "defaultHTMLPageTITLE", "defaultHTMLPageBackgroundColor", "defaultHTMLPageTopPanelColor",
                "defaultHTMLPageOddRowColor", "defaultHTMLPageEvenRowColor", "defaultHTMLPageLinkColor",
                "defaultHTMLPageActiveLinkColor", "defaultHTMLPageVisitedLinkColor", "defaultHTMLPagePlainTextColor",
                "defaultHTMLPageFontFace", "defaultHTMLPageFontSize"},
         Fields{"result"}},
        {"GET_HTTP_DEFAULT_PAGE_OPTIONS", Fields{"serverName", "domainName"},
         Fields{"defaultHTMLPageMessage", "defaultHTMLPageMessageFooter", "defaultHTMLPageTITLE",
                "defaultHTMLPageBackgroundColor", "defaultHTMLPageTopPanelColor", "defaultHTMLPageOddRowColor",
                "defaultHTMLPageEvenRowColor", "defaultHTMLPageLinkColor", "defaultHTMLPageActiveLinkColor",
                "defaultHTMLPageVisitedLinkColor", "defaultHTMLPagePlainTextColor", "defaultHTMLPageFontFace",
                "defaultHTMLPageFontSize"}},
        {"EXPORT_FTP_USER_DATA", Fields{"serverName", "userOrGroupName"}, Fields{"userDataList"}},
        {"IMPORT_FTP_USER_DATA", Fields{"serverName", "userOrGroupName", "userDataList"},
         Fields{"result", "errorMessage"}},
        {"EXPORT_HTTP_USER_DATA", Fields{"serverName", "userOrGroupName", "domainName"}, Fields{"userDataList"}},
        {"IMPORT_HTTP_USER_DATA", Fields{"serverName", "domainName", "userOrGroupName", "userDataList"},
         Fields{"result", "errorMessage"}},
        {"SET_FTP_ENCRYPTION_SETTINGS", Fields{"serverName", "certFile", "privateKey", "passphrase", "sslEnabled"},
         Fields{"result"}},
        {"GET_FTP_ENCRYPTION_SETTINGS", Fields{"serverName"},
         Fields{"certFile", "privateKey", "passphrase", "sslEnabled"}},
        {"SET_HTTP_ENCRYPTION_SETTINGS", Fields{"serverName", "certFile", "privateKey", "passphrase", "acceptedHosts"},
         Fields{"result"}},
        {"GET_HTTP_ENCRYPTION_SETTINGS", Fields{"serverName"},
         Fields{"certFile", "privateKey", "passphrase", "acceptedHosts"}},
        {"CREATE_FTPS_CERTIFICATE",
         Fields{"serverName", "commonName", "countryCode", "state", "city", "contactEmail", "keySize", "organization",
                "organizationUnit", "assignCertToServer", "certFile", "privateKey"},
         Fields{"result", "errorMessage"}},
        {"CREATE_HTTPS_CERTIFICATE",
         Fields{"serverName", "commonName", "countryCode", "state", "city", "contactEmail", "keySize", "organization",
                "organizationUnit", "assignCertToServer", "certFile", "privateKey"},
         Fields{"result", "errorMessage"}},
        {"SET_ADMIN_ENCRYPTION_SETTINGS", Fields{"certFile", "privateKey", "passphrase", "acceptedHosts"},
         Fields{"result"}},
        {"GET_ADMIN_ENCRYPTION_SETTINGS", Fields{}, Fields{"certFile", "privateKey", "passphrase", "acceptedHosts"}},
        {"CREATE_ADMIN_CERTIFICATE",
         Fields{"commonName", "countryCode", "state", "city", "contactEmail", "keySize", "organization",
                "organizationUnit", "assignCertToServer", "certFile", "privateKey"},
         Fields{"result", "errorMessage"}},
    };
    // The table has static storage, so the reference remains good after the return and repeated
    // calls cost no rebuilding.
    return table;
}

// Field names that belong to no list but are part of the vocabulary.
const char* const kFreeFieldNames[] = {"lastPath", "reverseDNSEnabled", "customBannerEnabled", "loginMessageEnabled",
                                       "adminWebDomainsCount"};

// What BuiltLists derives from the table. Separate vectors per side let one word carry different
// fields in each direction: GET_FTP_USER_COUNT has serverName as a request and userCount as a
// reply. Once built, the vectors must not grow or be reordered, because the finders return
// references to their elements and each PLData keeps the address of such an element; a
// reallocation would leave those pointing at freed memory.
struct Lists {
    // Types of the words with a request side, in table order. ERROR, WARNING_TYPE and the two P2P
    // words are not in it.
    std::vector<PLType> request;
    // Types of the words with a reply side, in table order; only the two P2P words are left out.
    std::vector<PLType> reply;
    // The words of the table in table order, whether or not they have a type. Positions do not
    // carry over to the type lists: CHECK_CONNECTION is at index 2 here but at index 0 in request.
    std::vector<std::string> words;
    // Distinct field names in order of first appearance, with the request side of a row read
    // before its reply side and the free names at the end.
    std::vector<std::string> fields;
};

// Gives the one shared set of lists, which the finders and the name lists all read. If the first
// build throws, for example for lack of memory, the static counts as not initialized and the next
// call starts the build again.
const Lists& BuiltLists() {
    // Running the build in a lambda lets the vectors be filled through an ordinary local while the
    // static itself is const. The language runs it once, even when several threads arrive
    // together, and the others wait for the finished result.
    static const Lists lists = [] {
        Lists built;
        // Collects one field name and ignores it when it is already known. It holds a reference to
        // the local above, so it must not be kept or called after the build.
        auto addField = [&built](const std::string& name) {
            // This comparison is exact, while lookups by name ignore letter case, so two spellings
            // that differ only in case would both be kept. The scan goes over the whole list for
            // each name, a cost paid during the single build and not by lookups.
            for (const auto& known : built.fields)
                if (known == name) return;
            // After the rows ERROR, WARNING_TYPE and CHECK_CONNECTION the list holds errorMessage,
            // warningMessage and result. When GET_FOLDER_LIST comes up later, its result is
            // skipped, while its pathList and fileList are appended.
            built.fields.push_back(name);
        };
        // Table order carries over to the words and to both type lists, and with it the order in
        // which Find tries the types.
        for (const auto& entry : WordTable()) {
            // Done before either side is tested, so SET_P2P_NETWORK_SETTINGS and
            // GET_P2P_NETWORK_SETTINGS are listed as words although they get no type. A message
            // made from one of them has the empty word and no fields on both sides.
            built.words.emplace_back(entry.word);
            // Asks whether the side exists, not whether it has fields. The empty request list of
            // INITIALIZE passes and yields a type with zero fields, which keeps the word known as
            // a request.
            if (entry.request) {
                // The type is given the table's spelling of the word, and that is what a message
                // reports even when it was asked for in another letter case.
                built.request.emplace_back(entry.word, *entry.request);
                // Only the overall name list drops repeats. The type made above has its full list,
                // so serverName stays a field of each command that names it.
                for (const auto& f : *entry.request) addField(f);
            }
            // A second test and not an else, because a word such as GET_FOLDER_LIST belongs in
            // both lists.
            if (entry.reply) {
                built.reply.emplace_back(entry.word, *entry.reply);
                // A name used on both sides of a command is collected once: lastReadTime of
                // GET_FTP_LOG_TEXT is already known from the request when the reply is read.
                for (const auto& f : *entry.reply) addField(f);
            }
        }
        // Runs after the table so that these names follow the ones found there. Passing them
        // through addField also means that a name later given a place in some command's list would
        // still appear once.
        for (const char* f : kFreeFieldNames) addField(f);
        // No reference to a type has been handed out up to here, so the moves caused by the
        // growing vectors during the loop harm nobody.
        return built;
    }();
    return lists;
}

// Searches one side's types from the front, ignoring letter case, so "get_folder_list" finds
// GET_FOLDER_LIST. The result refers to the element itself, which means the list passed in must
// outlive it; both callers pass a vector of the static lists. The caller picks the side by picking
// the list, as a type does not record which side it came from in anything this search looks at.
const PLType& Find(const std::vector<PLType>& list, std::string_view word) {
    // The loop variable has to be a reference: with a copy, the function would return a reference
    // to an object that ends with the loop.
    for (const auto& type : list)
        if (SameText(type.Name(), word)) return type;
    // A miss is an ordinary result here, not an exception or a null. To recognize it, look at the
    // name and not at the number of fields, because a known command such as CLEAR_CACHE has no
    // request fields either.
    return PLTypeList::EmptyType();
}

}  // namespace

// Position of a field in this type's list, which PLData uses directly as the slot of the value. In
// the reply of GET_FTP_STATUS, "CLIENTCOUNT" gives 1, since serverRunning stands before
// clientCount. The first field gives 0, so a caller has to test for a negative result and not for
// zero. On the empty type the loop has nothing to visit and the answer is -1 for whatever name is
// asked.
long PLType::IndexOf(std::string_view field) const {
    // The first match ends the search, so if a list named a field twice, the second slot could not
    // be reached by name. Keep names within one list distinct, ignoring letter case.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (SameText(fields_[i], field)) return static_cast<long>(i);
    // Check the sign before converting to size_t, where -1 would turn into the largest index and
    // read far outside the values. GetValue and SetValue of PLData both do this.
    return -1;
}

// Meant to run while there is still one thread. The call at the end discards its result because
// only the building matters: it moves that work from the first lookup to this point. Since the
// lists are complete before this constructor ends, a PLTypeList with static storage is destroyed
// before them. The empty type is not touched here and comes into being with the first failed
// lookup.
PLTypeList::PLTypeList() {
    // The settings lock and cache exist from the first use on; entering and
    // leaving the lock once makes sure both are built before any thread runs.
    IniEnter();
    // Nothing is done while the lock is held, as entering it was the whole purpose. The lists do
    // not depend on the settings, so they are built after it is released.
    IniLeave();
    (void)BuiltLists();
}

// Frees the settings cache and leaves the command lists alone, since those are statics with their
// own lifetime. The cache does not belong to an instance, as the calls below take none, so the end
// of any PLTypeList frees it for the whole program. Threads that use settings should have finished
// by then.
PLTypeList::~PLTypeList() {
    // Freeing happens under the lock so that a thread which takes the same lock to use the cache
    // cannot be halfway through it.
    IniEnter();
    // Has to stay between the enter and leave calls; moved outside them, it could run while
    // another thread holds the lock and works with the cached data.
    FreeIniCache();
    // Balances the enter above. The lock itself must still exist at this point, so it has to
    // outlive the object being destroyed.
    IniLeave();
}

// Sees the request side alone, so "ERROR" gives the empty type here although it is a known word.
// The reference holds until the program's static objects are destroyed, which is why PLData can
// store its address without owning the type.
const PLType& PLTypeList::FindRequestType(std::string_view word) { return Find(BuiltLists().request, word); }

// The counterpart for replies, and the one finder that knows ERROR and WARNING_TYPE. For a word
// with both sides it returns a different object than FindRequestType does, so a field index taken
// from one must not be used with the other: path is 0 in the GET_FOLDER_LIST request, while slot 0
// of its reply is result.
const PLType& PLTypeList::FindResponseType(std::string_view word) { return Find(BuiltLists().reply, word); }

// One object stands for failed lookups on both sides. It lets Find return a reference in every
// case and PLData hold a pointer that is never null, with no allocation for unknown words.
const PLType& PLTypeList::EmptyType() {
    // Being local to the function, it is built when first needed, so a lookup made while other
    // static objects are still starting up also finds it ready. It is const because all messages
    // with an unknown word share it.
    static const PLType empty;
    return empty;
}

// Being listed here does not promise a type: for the two P2P words both finders still answer the
// empty type. The reference leads to the shared list, so a caller that wants to sort or change it
// needs its own copy.
const std::vector<std::string>& PLTypeList::CommandWords() { return BuiltLists().words; }

// Covers all commands together and adds the free names, so finding a name here does not mean that
// a particular command has it; IndexOf on the type answers that. Positions in this list are
// unrelated to value slots: result is at index 2 here but at slot 0 of the CHECK_CONNECTION reply.
const std::vector<std::string>& PLTypeList::FieldNames() { return BuiltLists().fields; }

}  // namespace tellar
