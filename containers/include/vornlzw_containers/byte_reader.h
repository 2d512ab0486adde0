// byte_reader.h - the one way the container readers look at file bytes: a
// bounds-checked cursor over an in-memory file, with little- and big-endian
// integer reads, and the error type that carries a message and the file
// offset it refers to.  Every read checks the remaining length first, so no
// byte sequence can make a reader step outside the file.
#ifndef VORNLZW_CONTAINERS_BYTE_READER_H
#define VORNLZW_CONTAINERS_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace vornlzw_containers {

// What went wrong and where: `offset` is the file offset the message is
// about (the start of the structure that is malformed or unsupported).
struct ReadError {
    uint64_t offset = 0;
    std::string message;
};

// The outcome of a reader call: no value means success.
using ReadStatus = std::optional<ReadError>;

inline ReadStatus Fail(uint64_t offset, std::string message) {
    return ReadError{offset, std::move(message)};
}

// A cursor over the whole file.  Reads past the end fail and leave the
// cursor where it was.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> file, bool bigEndian = false)
        : file_(file), bigEndian_(bigEndian) {}

    size_t size() const { return file_.size(); }
    size_t pos() const { return pos_; }
    size_t remaining() const { return file_.size() - pos_; }
    bool bigEndian() const { return bigEndian_; }
    void setBigEndian(bool big) { bigEndian_ = big; }

    // Moves to an absolute offset; false (and no move) beyond the end.
    bool seek(uint64_t offset) {
        if (offset > file_.size()) return false;
        pos_ = static_cast<size_t>(offset);
        return true;
    }
    bool skip(uint64_t count) {
        if (count > remaining()) return false;
        pos_ += static_cast<size_t>(count);
        return true;
    }
    // `count` bytes at the cursor, which then moves past them.
    bool bytes(size_t count, std::span<const uint8_t>& out) {
        if (count > remaining()) return false;
        out = file_.subspan(pos_, count);
        pos_ += count;
        return true;
    }
    bool u8(uint8_t& v) {
        if (remaining() < 1) return false;
        v = file_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (remaining() < 2) return false;
        const uint32_t a = file_[pos_], b = file_[pos_ + 1];
        v = static_cast<uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) { return unsignedInt(v); }
    bool u64(uint64_t& v) { return unsignedInt(v); }

private:
    // An unsigned integer of sizeof(T) bytes in the file's byte order.
    template <class T>
    bool unsignedInt(T& v) {
        if (remaining() < sizeof(T)) return false;
        T r = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            const T byte = file_[pos_ + (bigEndian_ ? i : sizeof(T) - 1 - i)];
            r = static_cast<T>(r << 8) | byte;
        }
        v = r;
        pos_ += sizeof(T);
        return true;
    }

    std::span<const uint8_t> file_;
    size_t pos_ = 0;
    bool bigEndian_;
};

}  // namespace vornlzw_containers

#endif  // VORNLZW_CONTAINERS_BYTE_READER_H
