// byte_streams.cpp - reading and writing file descriptors and memory for the
// command-line tool: retries interrupted calls and short writes, and words
// every failure with the name of the file.
#include "byte_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vornlzw_tool {

// Moves bytes between the caller's spans and descriptors or memory. A descriptor failure is kept
// as text in the base class and makes later reads return 0 and later writes return false. Owned
// descriptors are closed by the destructor or, when the caller wants to know the result, by the
// sink's close().
FdSource::~FdSource() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

std::size_t FdSource::read(std::span<std::uint8_t> buffer) {
    if (failed() || buffer.empty()) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // This may be less than was asked for, as with a pipe; 0 means the end.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        error_ = "error reading " + name_ + ": " + std::strerror(errno);
        return 0;
    }
}

FdSink::~FdSink() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool FdSink::write(std::span<const std::uint8_t> bytes) {
    if (failed()) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = "error writing " + name_ + ": " + std::strerror(errno);
            return false;
        }
        // If 4 of 10 bytes were taken, the last 6 go round again.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool FdSink::close() {
    if (!owned_ || fd_ < 0) return !failed();
    const int fd = fd_;
    // Cleared first, so that neither a second call nor the destructor closes the same number
    // again.
    fd_ = -1;
    if (::close(fd) != 0 && !failed()) error_ = "error writing " + name_ + ": " + std::strerror(errno);
    return !failed();
}

std::size_t MemorySource::read(std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(buffer.size(), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
    pos_ += n;
    return n;
}

bool MemorySink::write(std::span<const std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
}

}  // namespace vornlzw_tool
