#include "engine/ftp/protocol/FtpLineAssembler.h"

#include "engine/ftp/protocol/FtpExceptions.h"

#include <cstring>
#include <string>

namespace tellar {

void FtpLineAssembler::SetRcvSize(int size) {
    if (rcvCnt_ != 0) throw EFtpCtrlSocketException("Data in buffer, can't change size");
    if (size < 0) size = 0;
    if (size == rcvSize_) return;
    rcvSize_ = size;
    buf_.reset();
}

void FtpLineAssembler::OnDataAvailable(const Receive& receive, const LineHandler& onLine) {
    const int room = rcvSize_ - rcvCnt_ - 1;
    if (room <= 0) return;
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(rcvSize_));
    const int got = receive(buf_.get() + rcvCnt_, room);
    if (got <= 0) {
        ReleaseWhenEmpty();
        return;
    }
    rcvCnt_ += got;
    buf_[static_cast<size_t>(rcvCnt_)] = 0;
    ProcessHeld(onLine);
}

void FtpLineAssembler::ProcessHeld(const LineHandler& onLine) {
    while (rcvCnt_ > 0) {
        const void* found = std::memchr(buf_.get(), '\n', static_cast<size_t>(rcvCnt_));
        int lf = found ? static_cast<int>(static_cast<const char*>(found) - buf_.get()) : -1;
        if (lf < 0) {
            if (rcvCnt_ < rcvSize_ - 1) return;  // wait for the rest of the line
            // Full buffer without a line end: what it held is lost and the
            // line is "OVER". It is handed on from here, not from the buffer,
            // which may be smaller than those six bytes.
            rcvCnt_ = 0;
            buf_.reset();
            static const char kOver[] = "OVER";
            if (!onLine(kOver, 4)) return;
            continue;
        }
        const int length = (lf > 0 && buf_[static_cast<size_t>(lf - 1)] == '\r') ? lf - 1 : lf;
        // The line is copied out: a handler may change the buffer size or
        // receive again before it returns.
        std::string line(buf_.get(), static_cast<size_t>(length));
        const int rest = rcvCnt_ - lf - 1;
        if (rest <= 0) {
            rcvCnt_ = 0;
            buf_.reset();
        } else {
            std::memmove(buf_.get(), buf_.get() + lf + 1, static_cast<size_t>(rest));
            rcvCnt_ = rest;
            buf_[static_cast<size_t>(rcvCnt_)] = 0;
        }
        if (!onLine(line.data(), length)) return;
    }
    ReleaseWhenEmpty();
}

}  // namespace tellar
