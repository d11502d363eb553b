// Assembly of FTP command lines from the bytes a control connection
// receives. A line ends at LF (a CR before it is not part of the line); a full
// buffer without a line end becomes the command "OVER".
#pragma once

#include <functional>
#include <vector>

namespace tellar {

class FtpLineAssembler {
public:
    // Reads up to len bytes into buf; answers the count, 0 or less for none.
    using Receive = std::function<int(char* buf, int len)>;
    // One assembled line; answer false to stop handling further lines of this
    // receive (the connection is going away).
    using LineHandler = std::function<bool(const char* line, int len)>;

    explicit FtpLineAssembler(int size = 2048) { SetRcvSize(size); }

    int RcvSize() const { return rcvSize_; }
    int RcvCnt() const { return rcvCnt_; }
    // Raises EFtpCtrlSocketException "Data in buffer, can't change size" while
    // bytes are held.
    void SetRcvSize(int size);
    // Drops whatever partial line is held.
    void Clear() { rcvCnt_ = 0; }

    // One data-available event: one receive, then every complete line in order.
    void OnDataAvailable(const Receive& receive, const LineHandler& onLine);
    // Hands on the complete lines already held, without receiving (after a
    // pause of the input ends).
    void ProcessHeld(const LineHandler& onLine);

private:
    std::vector<char> buf_;
    int rcvSize_ = 0;
    int rcvCnt_ = 0;
};

}  // namespace tellar
