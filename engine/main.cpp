// Entry of the engine: the command line, then the service in the foreground
// until SIGTERM, SIGINT or SIGHUP.
#include <exception>
#include <string>
#include <vector>

#include "common/LogHelpers.h"
#include "engine/service/PLService.h"

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return tellar::RunServiceApplication(args);
    } catch (const std::exception& e) {
        tellar::ShowErrorBox(e.what());
    } catch (...) {
        tellar::ShowErrorBox("");
    }
    return 1;
}
