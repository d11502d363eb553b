// The server variables a script sees, made from the facts of one request,
// and the environment a CGI child gets from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/ServerVariables.h"

using namespace tellar;

namespace {

// The baseline request has no host name, query, extra path, account or TLS; each test adds just
// the fact it is about. Client and local address differ, so a mix-up of the two would show in the
// expected values.
scriptRequestFacts Facts() {
    scriptRequestFacts f;
    f.Method = "GET";
    f.Version = "HTTP/1.1";
    f.Path = "/cgi-bin/env.cgi";
    f.ScriptName = "/cgi-bin/env.cgi";
    f.Document = "/srv/www/cgi-bin/env.cgi";
    f.ClientAddress = "127.0.0.1";
    f.ClientPort = "40000";
    f.LocalAddress = "127.0.0.2";
    f.LocalPort = "8080";
    f.ServerPort = "8080";
    f.RawHeaderLines = "Host: shop.test:8080\r\nAccept: */*\r\n";
    f.WorkerId = 77;
    return f;
}

TEST(ServerVariables, NamesAreMatchedWithoutRegardToCase) {
    scriptRequestFacts f = Facts();
    f.HostName = "shop.test";
    f.HostHeader = "shop.test:8080";
    EXPECT_EQ(ServerVariableValue(f, "server_name"), "shop.test");
    EXPECT_EQ(ServerVariableValue(f, "SERVER_NAME"), "shop.test");
    EXPECT_EQ(ServerVariableValue(f, "HTTP_HOST"), "shop.test:8080");
    // An unknown name gives an empty string, the same answer as a known variable without a value.
    EXPECT_EQ(ServerVariableValue(f, "NO_SUCH_NAME"), "");
}

TEST(ServerVariables, WithoutHostTheLocalAddressStandsIn) {
    scriptRequestFacts f = Facts();
    EXPECT_EQ(ServerVariableValue(f, "SERVER_NAME"), "127.0.0.2");
    EXPECT_EQ(ServerVariableValue(f, "HTTP_HOST"), "127.0.0.2:8080");
}

TEST(ServerVariables, PortsOfThePlainAndTheTlsListener) {
    scriptRequestFacts f = Facts();
    EXPECT_EQ(ServerVariableValue(f, "SERVER_PORT"), "8080");
    // The secure port stays empty on a plain listener. Once Tls is set, it is the same port number
    // as before, asked for here under the second spelling of the name.
    EXPECT_EQ(ServerVariableValue(f, "SECURE_SERVER_PORT"), "");
    f.Tls = true;
    EXPECT_EQ(ServerVariableValue(f, "SERVER_SECURE_PORT"), "8080");
}

TEST(ServerVariables, RequestUriCarriesTheQueryOnlyWhenThereIsOne) {
    scriptRequestFacts f = Facts();
    EXPECT_EQ(ServerVariableValue(f, "REQUEST_URI"), "/cgi-bin/env.cgi");
    f.Query = "a=1";
    EXPECT_EQ(ServerVariableValue(f, "REQUEST_URI"), "/cgi-bin/env.cgi?a=1");
}

TEST(ServerVariables, ScriptNameAndPathInfoSplitTheUrlPath) {
    scriptRequestFacts f = Facts();
    // Path has to equal ScriptName followed by PathInfo. ScriptName still holds the baseline's
    // "/cgi-bin/env.cgi", so only the other two are set.
    f.Path = "/cgi-bin/env.cgi/extra/part";
    f.PathInfo = "/extra/part";
    EXPECT_EQ(ServerVariableValue(f, "SCRIPT_NAME"), "/cgi-bin/env.cgi");
    EXPECT_EQ(ServerVariableValue(f, "PATH_INFO"), "/extra/part");
    EXPECT_EQ(ServerVariableValue(f, "URL"), "/cgi-bin/env.cgi/extra/part");
    // Built from "/PLRoot/", the worker id 77 and the whole URL path, extra part included.
    EXPECT_EQ(ServerVariableValue(f, "APPL_MD_PATH"), "/PLRoot/77/cgi-bin/env.cgi/extra/part");
    // This is the folder of Document with its closing slash, and the extra path has no influence
    // on it.
    EXPECT_EQ(ServerVariableValue(f, "APPL_PHYSICAL_PATH"), "/srv/www/cgi-bin/");
}

TEST(ServerVariables, NoCredentialEverReachesAScript) {
    scriptRequestFacts f = Facts();
    f.UserName = "anna";
    f.AuthScheme = "Basic";
    EXPECT_EQ(ServerVariableValue(f, "REMOTE_USER"), "anna");
    EXPECT_EQ(ServerVariableValue(f, "AUTH_TYPE"), "Basic");
    // Only the scheme name is given out under this name, not the header's content, which would
    // hold the account's password in Basic authentication.
    EXPECT_EQ(ServerVariableValue(f, "HTTP_AUTHORIZATION"), "Basic");
    EXPECT_EQ(ServerVariableValue(f, "AUTH_PASSWORD"), "");
    EXPECT_EQ(ServerVariableValue(f, "USER_PASSWORD"), "");
}

TEST(ServerVariables, FixedValuesAndRawHeaders) {
    scriptRequestFacts f = Facts();
    // This is the answer for modules. BuildEnvironment puts CGI/1.2 in its place for a child
    // process, as the environment test below expects.
    EXPECT_EQ(ServerVariableValue(f, "GATEWAY_INTERFACE"), "ISAPI/6.0");
    EXPECT_EQ(ServerVariableValue(f, "SERVER_SOFTWARE"), "Morvane Tellar Web/FTP Server");
    EXPECT_EQ(ServerVariableValue(f, "REDIRECT_STATUS"), "200");
    EXPECT_EQ(ServerVariableValue(f, "CONTENT_LENGTH"), "0");
    EXPECT_EQ(ServerVariableValue(f, "ALL_RAW"), f.RawHeaderLines);
    // ALL_RAW is the header text unchanged; ALL_HTTP is the same text without its line ends, so
    // "8080" runs straight into "Accept".
    EXPECT_EQ(ServerVariableValue(f, "ALL_HTTP"), "Host: shop.test:8080Accept: */*");
}

// Cuts at the first equals sign, so a value may contain more of them: "QUERY_STRING=x=1" gives
// "QUERY_STRING".
std::vector<std::string> Names(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (const std::string& e : entries) names.push_back(e.substr(0, e.find('=')));
    return names;
}

bool Has(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(CgiEnvironment, RequestVariablesAndOnlyAMinimalInheritedPart) {
    ::setenv("TELLAR_TEST_SECRET", "do-not-pass", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    // The two variables set above stand for the parent's environment: LANG belongs to the small
    // part a child inherits, the other one must not get through.
    TICSCGI cgi;
    scriptRequestFacts f = Facts();
    auto env = cgi.BuildEnvironment("/usr/bin/perl", "/srv/www/a.pl", f,
                                    [&](const std::string& name) { return ServerVariableValue(f, name); });
    EXPECT_TRUE(Has(env, "GATEWAY_INTERFACE=CGI/1.2"));
    EXPECT_TRUE(Has(env, "REMOTE_ADDR=127.0.0.1"));
    EXPECT_TRUE(Has(env, "REMOTE_IDENT=127.0.0.1:40000"));
    // PATH_TRANSLATED is the script path passed to BuildEnvironment, while SCRIPT_FILENAME below
    // comes from the Document fact. The two differ here, so that their sources can be told apart.
    EXPECT_TRUE(Has(env, "PATH_TRANSLATED=/srv/www/a.pl"));
    EXPECT_TRUE(Has(env, "CONTENT_LENGTH=0"));
    EXPECT_TRUE(Has(env, "LANG=C.UTF-8"));
    EXPECT_TRUE(Has(env, "SCRIPT_FILENAME=/srv/www/cgi-bin/env.cgi"));
    EXPECT_TRUE(Has(env, "REDIRECT_STATUS=200"));
    const auto names = Names(env);
    auto named = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    // No query: no QUERY_STRING at all; no account: no user; never a password.
    EXPECT_FALSE(named("QUERY_STRING"));
    EXPECT_FALSE(named("REMOTE_USER"));
    EXPECT_FALSE(named("AUTH_PASSWORD"));
    EXPECT_FALSE(named("USER_PASSWORD"));
    EXPECT_FALSE(named("TELLAR_TEST_SECRET"));
    // Each name once.
    auto sorted = names;
    // Sorting puts equal names side by side, so adjacent_find reaching the end proves there is no
    // duplicate. A name set both from the provider and by BuildEnvironment itself would be caught
    // here.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(CgiEnvironment, EmptyProviderAnswersAreLeftOut) {
    TICSCGI cgi;
    scriptRequestFacts f = Facts();
    f.Query = "x=1";
    // The empty second argument means there is no separate script: the program itself is the
    // script, and PATH_TRANSLATED falls back to its path.
    auto env = cgi.BuildEnvironment("/srv/www/cgi-bin/env.cgi", "", f, [](const std::string& name) {
        return name == "SERVER_NAME" ? std::string("host.test") : std::string();
    });
    // The provider answers nothing but SERVER_NAME, so the query must come from the facts
    // directly.
    EXPECT_TRUE(Has(env, "QUERY_STRING=x=1"));
    EXPECT_TRUE(Has(env, "PATH_TRANSLATED=/srv/www/cgi-bin/env.cgi"));
    EXPECT_TRUE(Has(env, "SERVER_NAME=host.test"));
    const auto names = Names(env);
    // An empty answer leaves the name out altogether, instead of passing "HTTP_HOST=" to the
    // child.
    EXPECT_EQ(std::count(names.begin(), names.end(), "HTTP_HOST"), 0);
}

}  // namespace
