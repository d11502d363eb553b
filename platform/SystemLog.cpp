/*
 * Joins title and text into one line and sends it to syslog first, then to standard error.
 */
#include "platform/SystemLog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace tellar {

void SystemLog(LogLevel level, const std::string& title, const std::string& text) {
    static std::once_flag opened;
    // Threads that log first at the same moment wait here until the one openlog call is done.
    std::call_once(opened, [] { ::openlog("TellarEngine", LOG_PID | LOG_NDELAY, LOG_DAEMON); });
    int priority = level == LogLevel::Error ? LOG_ERR : level == LogLevel::Warning ? LOG_WARNING : LOG_INFO;
    std::string line = title.empty() ? text : title + ": " + text;
    ::syslog(priority, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace tellar
