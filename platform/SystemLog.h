// Lines for the administrator that have no other place: standard error and
// the system log. Never blocks on a reader.
#pragma once

#include <string>

namespace tellar {

enum class LogLevel { Info, Warning, Error };

void SystemLog(LogLevel level, const std::string& title, const std::string& text);

}  // namespace tellar
