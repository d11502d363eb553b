/*
 * Checks the service's command line and its installation as a systemd unit. Parsing turns
 * arguments and one environment variable into a settings object and collects errors in it. The
 * installation tests write the unit into a temporary folder, not the system's, read it back as
 * text and look for the exact lines, then remove it again.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ServiceFixture.h"
#include "engine/service/PLService.h"
#include "platform/ProgramFolder.h"

using namespace tellar;

TEST(CommandLineSwitch, LeadingSlashOrDashInAnyCase) {
    struct Case {
        const char* arg;
        bool install;
    };
    // Exactly one leading slash or dash is taken off and the rest must match the whole word
    // without regard to case. Thus --install leaves -install and fails, and /INSTALLED is too
    // long.
    const Case cases[] = {
        {"/INSTALL", true}, {"-install", true}, {"/Install", true}, {"-InStAlL", true},
        {"INSTALL", false}, {"--install", false}, {"/INSTALLED", false}, {"/", false}, {"", false},
        {"\\INSTALL", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsCommandLineSwitch(c.arg, "INSTALL"), c.install) << c.arg;
}

// The environment variable belongs to the whole process, so it is cleared before the first parse
// and again after use; a leftover value would change the defaults expected here and in later
// tests.
TEST(CommandLine, SwitchesOptionsAndErrors) {
    ::unsetenv("TELLAR_UNIT_FOLDER");
    // Covers both forms of an option, the value as the next argument and after an equals sign. The
    // unit folder gains a closing slash, /tmp/u becoming /tmp/u/, while home is kept as given.
    auto line = ServiceCommandLine::Parse({"/INSTALL", "-silent", "--home", "/srv/t", "--unit-folder=/tmp/u"});
    EXPECT_TRUE(line.install);
    EXPECT_FALSE(line.uninstall);
    EXPECT_TRUE(line.silent);
    EXPECT_EQ(line.home, "/srv/t");
    EXPECT_EQ(line.unitFolder, "/tmp/u/");
    EXPECT_TRUE(line.errors.empty());

    auto plain = ServiceCommandLine::Parse({});
    EXPECT_EQ(plain.unitFolder, "/etc/systemd/system/");
    ::setenv("TELLAR_UNIT_FOLDER", "/tmp/units", 1);
    EXPECT_EQ(ServiceCommandLine::Parse({"-uninstall"}).unitFolder, "/tmp/units/");
    EXPECT_EQ(ServiceCommandLine::Parse({"-uninstall", "--unit-folder", "/x"}).unitFolder, "/x/")
        << "the option wins over the environment";
    ::unsetenv("TELLAR_UNIT_FOLDER");

    // Parse reports a bad line through errors, so the caller has to look there before using the
    // other fields.
    EXPECT_FALSE(ServiceCommandLine::Parse({"--home"}).errors.empty()) << "a folder is needed";
    EXPECT_FALSE(ServiceCommandLine::Parse({"--hmoe", "x"}).errors.empty()) << "unknown arguments are refused";
}

namespace {

class Install : public ServiceFixture {};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(Install, WritesTheUnitAndRemovesIt) {
    TempFolder units;
    EventLoop serviceLoop;
    TPLService service(serviceLoop);
    std::string error;
    ASSERT_TRUE(service.Install(units.Folder(), home.Folder(), error)) << error;
    std::string unit = ReadAll(units.Path("PLService.service"));
    EXPECT_NE(unit.find("\nDescription=" + std::string(TPLService::Description) + "\n"), std::string::npos) << unit;
    // The program path and the home folder are quoted separately, so that a space in either does
    // not split the command.
    EXPECT_NE(unit.find("ExecStart=\"" + ExecutablePath() + "\" --home \"" + home.Folder() + "\"\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("Type=simple"), std::string::npos);
    EXPECT_NE(unit.find("\nLimitNOFILE=65536\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    EXPECT_FALSE(Exists("PelliforServer.ini")) << "installing starts nothing";

    ASSERT_TRUE(service.Uninstall(units.Folder(), error)) << error;
    EXPECT_FALSE(std::filesystem::exists(units.Path("PLService.service")));
    // The second removal finds no unit file and must say so, not report success.
    EXPECT_FALSE(service.Uninstall(units.Folder(), error)) << "nothing left to remove";
    EXPECT_NE(error.find("not installed"), std::string::npos);
}

TEST_F(Install, FailsWithAReasonWhenTheFolderIsMissing) {
    EventLoop serviceLoop;
    TPLService service(serviceLoop);
    std::string error;
    // Install does not create a missing folder; it fails and puts the reason into error.
    EXPECT_FALSE(service.Install(home.Path("no/such/folder/"), "", error));
    EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
}

TEST_F(Install, SpecialCharactersOfThePathAreEscaped) {
    TempFolder units;
    TempFolder odd;
    // Holds the characters with a meaning in a unit file: space and double quote for splitting
    // words, percent for specifiers and dollar for variables.
    std::string folder = odd.Folder() + "a \"b\" 100%$x/";
    std::filesystem::create_directories(folder);
    SetProgramFolder(folder);
    EventLoop serviceLoop;
    TPLService service(serviceLoop);
    std::string error;
    ASSERT_TRUE(service.Install(units.Folder(), folder, error)) << error;
    std::string unit = ReadAll(units.Path("PLService.service"));
    // Inside the quotes each double quote gets a backslash, and percent and dollar are doubled, so
    // 100%$x is written as 100%%$$x. The space needs nothing more, as the argument is quoted.
    EXPECT_NE(unit.find("--home \"" + odd.Folder() + "a \\\"b\\\" 100%%$$x/\""), std::string::npos) << unit;
}
