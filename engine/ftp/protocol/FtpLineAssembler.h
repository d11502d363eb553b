// Assembly of FTP command lines from the bytes a control connection
// receives. A line ends at LF (a CR before it is not part of the line); a full
// buffer without a line end becomes the command "OVER". The buffer's room is
// taken when bytes arrive and given back once no part of a line is held, so
// an idle session holds none.
#pragma once

#include <functional>
#include <memory>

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
    void Clear() {
        rcvCnt_ = 0;
        buf_.reset();
    }
    // Whether the buffer's room is taken now (part of a line is held, or a
    // receive is under way).
    bool HoldsRoom() const { return buf_ != nullptr; }

    // One data-available event: one receive, then every complete line in order.
    void OnDataAvailable(const Receive& receive, const LineHandler& onLine);
    // Hands on the complete lines already held, without receiving (after a
    // pause of the input ends).
    void ProcessHeld(const LineHandler& onLine);

private:
    // Gives the room back when nothing is held.
    void ReleaseWhenEmpty() {
        if (rcvCnt_ == 0) buf_.reset();
    }

    std::unique_ptr<char[]> buf_;  // rcvSize_ bytes while taken
    int rcvSize_ = 0;
    int rcvCnt_ = 0;
};

}  // namespace tellar
