/*
 * Holds an FTP server's screen log in memory and hides the parameters of secret commands. Each
 * buffer method locks the same mutex before it touches the lines, so the writing and reading
 * threads can't meet inside the vector.
 */
#include "engine/ftp/server/ActionsData.h"

#include "common/LogHelpers.h"
#include "engine/ftp/server/FtpLogFiles.h"

namespace tellar {

std::string MaskedCommandLine(const std::string& commandLine) {
    size_t blank = commandLine.find(' ');
    // A bare keyword has nothing to hide. The mask has a fixed length, so "PASS abc" gives "PASS
    // ********" without showing how long the parameter was.
    if (blank == std::string::npos) return commandLine;
    std::string keyword = commandLine.substr(0, blank);
    if (!IsSecretLogCommand(keyword)) return commandLine;
    return keyword + " ********";
}

void ScreenLogBuffer::Add(const std::string& text, bool enabled) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!enabled) return;
    // One line leaves per append: 2001 lines drop to 2000, then the new one makes 2001 again.
    if (lines_.size() > kMaxLines) lines_.erase(lines_.begin());
    lines_.push_back(StampedLine(text));
}

std::string ScreenLogBuffer::Since(int64_t stamp, bool enabled) const {
    std::lock_guard<std::mutex> hold(lock_);
    StringList result;
    if (enabled && !lines_.empty()) {
        long first = FindFirstNewerLine(lines_, 0, 0, stamp);
        if (first >= 0) {
            for (size_t i = static_cast<size_t>(first); i < lines_.size(); ++i) {
                const std::string& line = lines_[i];
                size_t star = line.find('*');
                // Only the first "*" ends the stamp; later ones, as in a masked password, belong
                // to the text.
                result.Add(star == std::string::npos ? line : line.substr(star + 1));
            }
        }
    }
    return result.CommaText();
}

void ScreenLogBuffer::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

size_t ScreenLogBuffer::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_.size();
}

std::vector<std::string> ScreenLogBuffer::Lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

}  // namespace tellar
