// The program folder: every settings, account, folder, index, log and
// certificate file lives here. It always ends in "/".
#pragma once

#include <string>

namespace tellar {

// Chosen once at start: the --home argument when given, else $TELLAR_HOME,
// else the folder of the executable. Relative folders are made absolute.
void InitProgramFolder(const std::string& homeArgument);
// Sets the folder directly (tests).
void SetProgramFolder(const std::string& folder);
std::string ProgramFolder();
// Folder of the running executable with a trailing "/".
std::string ExecutableFolder();
// Full path of the running executable.
std::string ExecutablePath();

}  // namespace tellar
