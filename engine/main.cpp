// Entry of the engine: the command line, then the service in the foreground
// until SIGTERM or SIGINT.
#include <string>
#include <vector>

#include "engine/service/PLService.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tellar::RunServiceApplication(args);
}
