// byte_streams.h - where the tool reads its input and writes its output:
// file descriptors (files, pipes, standard streams) and memory buffers, all
// behind one small reader/writer interface that remembers its first error.
#ifndef VORNLZW_TOOLS_BYTE_STREAMS_H
#define VORNLZW_TOOLS_BYTE_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vornlzw_tool {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to buffer.size() bytes; returns how many, 0 at the end of the
    // input.  On an error returns 0 and failed() is true from then on.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of bytes; returns false on an error (failed() then true).
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// A file descriptor, named for messages ("standard input", "'path'").
class FdSource final : public ByteSource {
public:
    FdSource(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
    ~FdSource() override;
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;
    std::size_t read(std::span<std::uint8_t> buffer) override;
    int fd() const { return fd_; }

private:
    int fd_;
    std::string name_;
    bool owned_;
};

class FdSink final : public ByteSink {
public:
    FdSink(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
    ~FdSink() override;
    FdSink(const FdSink&) = delete;
    FdSink& operator=(const FdSink&) = delete;
    bool write(std::span<const std::uint8_t> bytes) override;
    // Closes an owned descriptor and reports a failure of the close, which
    // is where some file systems report a failed write.
    bool close();

private:
    int fd_;
    std::string name_;
    bool owned_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::span<std::uint8_t> buffer) override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class MemorySink final : public ByteSink {
public:
    bool write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> data;
};

}  // namespace vornlzw_tool

#endif  // VORNLZW_TOOLS_BYTE_STREAMS_H
