// container_commands.cpp - command-line front ends of the GIF and TIFF
// container readers and of the TIFF compressor: argument parsing, reading
// the input file into memory, writing the outputs (only at paths the user
// named or, for gif-frames, the prefix the user named or derived from the
// input path), and error messages that name the file and the offset.  The
// threaded TIFF work is in tiff_compress.cpp.  See container_commands.h.
#include "container_commands.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exit_codes.h"
#include "ordered_work.h"
#include "sha256.h"
#include "tiff_compress.h"
#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/pam_writer.h"
#include "vornlzw_containers/tiff_reader.h"

namespace vornlzw_containers {

// Printed after "Usage: " both by --help on standard output and by UsageError on standard error,
// which add the line break themselves.
const char* const kGifFramesUsage =
    "vornlzw gif-frames FILE [--out-prefix P] [--list|--json] [--tolerant|--strict] [--composite|--indices]";
const char* const kTiffStripsUsage = "vornlzw tiff-strips FILE -o OUT [--all-images] [--pam] [--threads N]";
const char* const kTiffCompressUsage =
    "vornlzw tiff-compress IN OUT [--predictor none|2|3|auto] [--rows-per-strip R|--tile WxH] [--bigtiff] "
    "[--threads N]";

namespace {

using vornlzw_tool::kExitBadData;
using vornlzw_tool::kExitIo;
using vornlzw_tool::kExitNoMemory;
using vornlzw_tool::kExitOk;
using vornlzw_tool::kExitUsage;

// Begins with a line break so that a blank line separates it from the usage line. It is printed as
// a %s argument, so a percent sign in it would need no doubling. The defaults it states are set by
// the initial values in GifFrames and by DefaultPrefix, and have to be changed together with them.
constexpr const char* kGifFramesHelp =
    "\n"
    "Decodes every image of a GIF file (GIF87a or GIF89a) and writes each one\n"
    "as a PAM file (P7): RGB, or RGB_ALPHA when the frame has a transparent\n"
    "colour, at the frame's own size; interlaced frames come out in display\n"
    "order.  Every LZW minimum code size, 2 to 8, is decoded.\n"
    "\n"
    "  --out-prefix P   write P-000.pam, P-001.pam, ... (default: FILE without\n"
    "                   its .gif extension)\n"
    "  --list           list the frames without decoding or writing anything\n"
    "  --tolerant       read what giflib and web browsers display (the\n"
    "                   default): a full code table without a clear code, data\n"
    "                   without its leading clear code, an early end code, an\n"
    "                   invalid code, a file cut short.  A frame whose data stops\n"
    "                   early is written with the rows it has, the rest\n"
    "                   transparent (or the background colour when the frame\n"
    "                   has no transparent colour), and a warning names the\n"
    "                   frame and the row; a block of unknown type or a later\n"
    "                   frame that cannot be decoded (a minimum code size\n"
    "                   outside 2 to 8) ends the file there, with a warning\n"
    "  --strict         refuse all of these (exit status 1)\n"
    "  --composite      write the logical screen after each frame, as a viewer\n"
    "                   shows it (RGB_ALPHA at the screen's size, widened to\n"
    "                   hold the first frame as browsers do): frame offsets,\n"
    "                   transparency and disposal methods 1 to 4 (2 clears to\n"
    "                   transparent, 4 restores like 3, as browsers do)\n"
    "  --indices        write each frame's palette indices, one byte per pixel,\n"
    "                   as a PGM (P-000.pgm, ...) instead of colours\n"
    "  --json           write no files: print the file as one JSON object (loop,\n"
    "                   width, height, frames with left, top, width, height,\n"
    "                   delay, disposal, transparent, interlaced, truncated and\n"
    "                   the SHA-256 of their indices, warnings with their file\n"
    "                   offsets, and error: null, or why the file was refused,\n"
    "                   which then has no frames; exit status 1)\n"
    "\n"
    "Exit status: 0 success (also with warnings), 1 malformed or unsupported\n"
    "file (frames before the fault are kept), 2 usage error, 4 I/O error, 5 out\n"
    "of memory.\n";

// The promise that OUT is removed on failure is kept by OutputFile's destructor, and the one about
// threads by writing each band at its own offset or handing the bands over in order.
constexpr const char* kTiffStripsHelp =
    "\n"
    "Decodes the LZW-compressed strips or tiles of a TIFF file and writes the\n"
    "image's samples to OUT ('-' for standard output) as an uncompressed copy\n"
    "of the file holds them: row after row, rows padded to whole bytes,\n"
    "samples in the file's byte order, with PlanarConfiguration 2 each plane\n"
    "in turn.  Tiles are put together into rows, edge tiles cropped to the\n"
    "image.  Every layout libtiff writes with LZW is read: either byte order,\n"
    "1- to 64-bit integer samples and 16-, 24-, 32- and 64-bit floats, any\n"
    "number of samples per pixel, Predictor 1, 2 (horizontal differencing of\n"
    "1-, 2-, 4-, 8-, 16-, 32- and 64-bit samples) and 3 (floating point),\n"
    "strips written before TIFF 6.0 (codes least significant bit first).\n"
    "Other compressions (JPEG, Deflate, ...) and subsampled YCbCr are refused\n"
    "with the tag and value.\n"
    "\n"
    "  -o, --output OUT  the output file (required)\n"
    "  --all-images      decode every image of the IFD chain, one after the\n"
    "                    other (default: the first image only)\n"
    "  --pam             write each image as a PAM (P7) instead: 8- or 16-bit\n"
    "                    gray, gray+alpha, RGB or RGBA, samples interleaved,\n"
    "                    16-bit samples big-endian\n"
    "  --threads N       decode strips and tiles on N threads (default: the\n"
    "                    machine's cores; 1 decodes them one after the other);\n"
    "                    OUT is the same for every N\n"
    "\n"
    "Exit status: 0 success, 1 malformed or unsupported file (OUT is removed),\n"
    "2 usage error, 4 I/O error, 5 out of memory.\n";

// The limits given here are checked in different places: tile sizes, counts and the exclusive
// options while the arguments are parsed, the file's own properties later by CompressTiff.
constexpr const char* kTiffCompressHelp =
    "\n"
    "Writes to OUT an LZW-compressed copy of the TIFF file IN (classic or\n"
    "BigTIFF) whose strips or tiles are uncompressed or LZW: every image of the\n"
    "IFD chain, every field copied (Compression, Predictor and the strip or\n"
    "tile offsets and byte counts rewritten), the same byte order, planar\n"
    "configuration and layout of strips or tiles unless asked otherwise.  The\n"
    "strips or tiles are compressed on a pool of threads and written in file\n"
    "order; OUT is the same for every number of threads.  Other compressions\n"
    "(JPEG, Deflate, ...) are refused with the tag and value.  The images of\n"
    "SubIFDs are compressed too, and the Exif, GPS and Interoperability IFDs\n"
    "copied; FreeOffsets and FreeByteCounts are not, with a warning.\n"
    "\n"
    "  --predictor P      none, 2 (horizontal differencing; 8-, 16-, 32- and\n"
    "                     64-bit samples), 3 (floating point; 16-, 24-, 32- and\n"
    "                     64-bit floats) or auto (the default): the image's own\n"
    "                     Predictor where it has one, else 3 for floats (in II\n"
    "                     files: libtiff misreads it in MM files) and 2 for\n"
    "                     integer samples of 8 bits and more, else none\n"
    "  --rows-per-strip R write strips of R rows\n"
    "  --tile WxH         write tiles of W by H pixels (multiples of 16)\n"
    "  --bigtiff          write a BigTIFF (always when IN is one); a classic\n"
    "                     TIFF output is refused when it would pass 4 GiB\n"
    "  --threads N        compress on N threads (default: the machine's cores)\n"
    "\n"
    "Exit status: 0 success, 1 malformed or unsupported file or an output\n"
    "too large for a classic TIFF (OUT is removed), 2 usage error, 4 I/O\n"
    "error, 5 out of memory.\n";

// Adds the quotes and nothing else; a quote inside the text is not escaped, so the result is meant
// for messages.
std::string Quoted(std::string_view s) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted += '\'';
    quoted += s;
    quoted += '\'';
    return quoted;
}

// A whole input file in memory: a regular file mapped read-only (the
// operating system reads what the strips and tiles touch, and threads
// share it), anything else (a pipe) read into a buffer.
class InputFile {
public:
    InputFile() = default;
    // A copy would hold the same mapping, and the second destructor would unmap it again.
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (map_ != nullptr) ::munmap(map_, size_);
    }

    // On failure returns false with `error` set.
    bool Read(const std::string& path, std::string& error) {
        // Tries a mapping first and falls back to reading. Both ways end in the same state for
        // callers: Bytes() gives the whole content.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st;
        // A mapping of length 0 is an error, so an empty file goes to the read loop instead and
        // comes out as an empty buffer with success. A mapping that fails for another reason also
        // falls through to that loop.
        if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, ::fileno(f), 0);
            if (map != MAP_FAILED) {
                map_ = map;
                size_ = static_cast<size_t>(st.st_size);
                // The mapping stays valid after the descriptor is closed, so the stream is not
                // kept.
                std::fclose(f);
                return true;
            }
        }
        uint8_t chunk[65536];
        for (;;) {
            // fread returns less than asked only at the end of the input or on an error, so a
            // short count ends the loop and ferror then tells the two apart. Bytes read before an
            // error stay in the buffer, but the caller gets false.
            const size_t n = std::fread(chunk, 1, sizeof chunk, f);
            copy_.insert(copy_.end(), chunk, chunk + n);
            if (n < sizeof chunk) break;
        }
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) error = "read error";
        return !failed;
    }
    // The span points into this object's mapping or buffer. The commands keep their InputFile
    // alive until the readers and worker threads are done with it.
    std::span<const uint8_t> Bytes() const {
        if (map_ != nullptr) return {static_cast<const uint8_t*>(map_), size_};
        return copy_;
    }

private:
    // Null means the content is in copy_; both Bytes() and the destructor choose by this.
    void* map_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> copy_;
};

// An output file that is removed again unless it is committed.  Only a
// regular file is removed: OUT may name a device such as /dev/null, which a
// failed run must leave alone.
class OutputFile {
public:
    // Makes every early return of a command clean up after itself: a file not yet committed is
    // closed and removed. After Commit the pointer is null and this does nothing.
    ~OutputFile() { Abandon(); }

    bool Open(const std::string& path, std::string& error) {
        // The path is kept because removal goes by name. Opening with "wb" empties an existing
        // file at once, so whatever must be checked before old content is lost has to be checked
        // before Open.
        path_ = path;
        if (path == "-") {
            file_ = stdout;
            isStdout_ = true;
            return true;
        }
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        struct stat st {};
        // If fstat fails the file counts as not removable, which errs towards leaving something
        // behind rather than deleting it.
        removable_ = ::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
        return true;
    }
    bool Write(std::span<const uint8_t> data) {
        // The data goes through the stream's buffer, so true here does not yet mean that it
        // reached the file; Commit finds the errors that come later.
        return data.empty() || std::fwrite(data.data(), 1, data.size(), file_) == data.size();
    }
    // Rewrites bytes already written, then goes on at the end (a file only).
    // Writes at `offset` without moving the file position; safe from
    // several threads at once (a file only, with nothing else written
    // through Write meanwhile).
    // A regular file: written in place, and removed again on failure.
    bool Seekable() const { return removable_; }
    // pwrite takes its own offset, so threads do not disturb each other's position. It may write
    // less than asked: if 60 of 100 bytes at offset 1000 are taken, the next turn writes the other
    // 40 at 1060. A return of 0 counts as a failure, since retrying it could loop for ever. An
    // interrupted call is simply repeated.
    bool WriteInPlace(uint64_t offset, std::span<const uint8_t> data) const {
        if (!removable_) return false;
        const int fd = ::fileno(file_);
        while (!data.empty()) {
            const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data = data.subspan(static_cast<size_t>(n));
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }
    // Goes back to the end even when the write failed, so that a following Write appends instead
    // of overwriting what comes after the patched bytes.
    bool WriteAt(uint64_t offset, std::span<const uint8_t> data) {
        if (isStdout_ || ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const bool ok = Write(data);
        return ::fseeko(file_, 0, SEEK_END) == 0 && ok;
    }
    // Closes the file; false (and the file removed) on a write error.
    bool Commit() {
        if (file_ == nullptr) return false;
        // Buffered data may fail to reach the disk only now, so the flush and the stream's error
        // flag are checked before the close. On the next line fclose stands before "&& ok" so that
        // the file is closed in either case.
        bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        if (!isStdout_) ok = std::fclose(file_) == 0 && ok;
        // Marks the file as finished: the destructor leaves it alone, and a second Commit returns
        // false.
        file_ = nullptr;
        if (!ok && removable_) std::remove(path_.c_str());
        return ok;
    }
    void Abandon() {
        // Reached with a null pointer after Commit or when Open failed, where there is nothing to
        // close. Standard output is neither closed nor removed, as bytes sent there cannot be
        // taken back.
        if (file_ == nullptr) return;
        if (!isStdout_) {
            std::fclose(file_);
            if (removable_) std::remove(path_.c_str());
        }
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool isStdout_ = false;
    bool removable_ = false;  // a regular file this run opened
};

void ReportReadError(const char* command, const std::string& path, const ReadError& e) {
    std::fprintf(stderr, "vornlzw %s: %s: offset %llu: %s\n", command, path.c_str(),
                 static_cast<unsigned long long>(e.offset), e.message.c_str());
}

// A positive decimal count up to 2^32 - 1.
bool ParseCount(std::string_view text, uint32_t& count) {
    uint64_t value = 0;
    // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the sum below
    // cannot overflow before the range check. Signs and spaces are refused as non-digits, leading
    // zeros pass within the ten characters, and count keeps its old value on failure.
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > UINT32_MAX) return false;
    count = static_cast<uint32_t>(value);
    return true;
}

// --threads N: 1 to 1024.
bool ParseThreads(std::string_view text, unsigned& threads) {
    uint32_t value = 0;
    if (!ParseCount(text, value) || value > 1024) return false;
    // Written only on success, so the caller's default stays in place otherwise.
    threads = value;
    return true;
}

// Returns the exit status so that the argument loops can report and leave in one statement. The
// text goes to standard error, apart from any data on standard output.
int UsageError(const char* command, const char* usage, const std::string& message) {
    std::fprintf(stderr, "vornlzw %s: %s\nUsage: %s\n(vornlzw %s --help for more)\n", command, message.c_str(), usage,
                 command);
    return kExitUsage;
}

std::string DefaultPrefix(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    // The dot must belong to the last path component and not be its first character: "shots.gif/a"
    // and "dir/.gif" stay whole, while "dir/a.GIF" becomes "dir/a".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        std::string ext = input.substr(dot + 1);
        // Lowers ASCII letters by hand, so the result does not depend on the locale.
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == "gif") return input.substr(0, dot);
    }
    return input;
}

// A JSON string literal: quotes, backslashes and control bytes escaped.
std::string JsonString(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The canonical dump of a GIF that every interface gives alike: the keys
// in this order, the frames' indices by their SHA-256, the error as the
// reader's message (the file offset is in the warnings only).
std::string GifJson(const GifFile& gif) {
    // Converting with to_string makes a small integer field come out as a number, where appending
    // it directly could add it as a character.
    const auto n = [](auto v) { return std::to_string(v); };
    std::string j = "{\"loop\": " + (gif.loopCount ? n(*gif.loopCount) : std::string("null")) +
                    ", \"width\": " + n(gif.screen.width) + ", \"height\": " + n(gif.screen.height) +
                    ", \"frames\": [";
    // Key order and spacing are written out by hand because the dump is meant to match byte for
    // byte. A new key would change the text that other interfaces have to reproduce.
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const GifFrame& f = gif.frames[i];
        j += (i == 0 ? "" : ", ");
        j += "{\"left\": " + n(f.left) + ", \"top\": " + n(f.top) + ", \"width\": " + n(f.width) +
             ", \"height\": " + n(f.height) + ", \"delay\": " + n(f.delay) + ", \"disposal\": " + n(f.disposal) +
             ", \"transparent\": " + n(f.transparentIndex) + ", \"interlaced\": " + (f.interlaced ? "true" : "false") +
             ", \"truncated\": " + (f.truncated ? "true" : "false") + ", \"indices\": \"" +
             vornlzw_tool::Sha256Hex(f.pixels) + "\"}";
    }
    j += "], \"warnings\": [";
    for (size_t i = 0; i < gif.warnings.size(); ++i)
        j += std::string(i == 0 ? "" : ", ") + "{\"offset\": " + n(gif.warnings[i].offset) +
             ", \"message\": " + JsonString(gif.warnings[i].message) + "}";
    j += "], \"error\": " + (gif.error ? JsonString(gif.error->message) : std::string("null")) + "}";
    return j;
}

// Settles all arguments before touching a file, then takes one of two routes. --json reads the
// whole file into a GifFile and prints it; otherwise ReadGif calls onFrame for one frame after
// another, so frames written before a fault stay on disk.
int GifFrames(int argc, char** argv) {
    const char* const command = "gif-frames";
    std::string input, prefix;
    bool havePrefix = false, list = false, optionsEnded = false;
    bool tolerant = true, policyGiven = false, composite = false, indices = false, json = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help is answered as soon as it is met, before the arguments after it are looked at. A
        // mistake earlier on the line is reported first.
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::printf("Usage: %s\n%s", kGifFramesUsage, kGifFramesHelp);
            return kExitOk;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--out-prefix") {
            if (i + 1 >= argc) return UsageError(command, kGifFramesUsage, "--out-prefix needs a value");
            prefix = argv[++i];
            havePrefix = true;
            if (prefix.empty()) return UsageError(command, kGifFramesUsage, "--out-prefix must not be empty");
        } else if (!optionsEnded && arg == "--list") {
            list = true;
        } else if (!optionsEnded && (arg == "--tolerant" || arg == "--strict")) {
            if (policyGiven) return UsageError(command, kGifFramesUsage, "choose one of --tolerant and --strict, once");
            policyGiven = true;
            tolerant = arg == "--tolerant";
        } else if (!optionsEnded && arg == "--composite") {
            composite = true;
        } else if (!optionsEnded && arg == "--indices") {
            indices = true;
        } else if (!optionsEnded && arg == "--json") {
            json = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            // The size test above lets a lone "-" pass as a file name, and after "--" a name may
            // begin with a dash.
            return UsageError(command, kGifFramesUsage, "unknown option " + Quoted(arg));
        } else if (input.empty()) {
            input = arg;
            if (input.empty()) return UsageError(command, kGifFramesUsage, "the input file name is empty");
        } else {
            return UsageError(command, kGifFramesUsage, "unexpected argument " + Quoted(arg));
        }
    }
    // These checks wait until the loop is over because they depend on combinations, which may be
    // given in any order.
    if (input.empty()) return UsageError(command, kGifFramesUsage, "missing input FILE");
    if (composite && indices)
        return UsageError(command, kGifFramesUsage,
                          "choose one of --composite and --indices: indices are the frame's own, not the screen's");
    if (json && (list || composite || indices || havePrefix))
        return UsageError(command, kGifFramesUsage,
                          "--json writes no files: it goes with --tolerant or --strict only");
    if (!havePrefix) prefix = DefaultPrefix(input);

    InputFile file;
    std::string error;
    if (!file.Read(input, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), error.c_str());
        return kExitIo;
    }
    const std::span<const uint8_t> bytes = file.Bytes();

    if (json) {
        GifReadOptions options;
        options.strict = !tolerant;
        const GifFile gif = ReadGifFile(bytes, options);
        std::printf("%s\n", GifJson(gif).c_str());
        // The JSON is printed for a refused file too, with the reason under "error"; the exit
        // status alone separates the two outcomes.
        return gif.error ? kExitBadData : kExitOk;
    }

    GifLimits limits;
    // Listing needs the frame headers only. Since no rows are decoded then, the description below
    // leaves out its count of decoded rows for --list.
    limits.decodePixels = !list;
    limits.tolerant = tolerant;
    limits.warn = [&](uint64_t offset, const std::string& message) {
        std::fprintf(stderr, "vornlzw %s: %s: offset %llu: warning: %s\n", command, input.c_str(),
                     static_cast<unsigned long long>(offset), message.c_str());
    };
    // Tells an output failure from a fault in the GIF. Both stop ReadGif through a returned
    // ReadError, but an output failure has already been reported and has set this status.
    int status = kExitOk;
    // Lives outside the callback because the screen after a frame depends on the frames before it.
    // It is made at the first frame, whose size may widen the canvas.
    std::optional<GifCompositor> compositor;
    const auto onFrame = [&](const GifScreen& screen, GifFrame& frame) -> ReadStatus {
        std::string details = std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
                              std::to_string(frame.left) + "," + std::to_string(frame.top) + ", " +
                              std::to_string(frame.palette.size()) + " colours" +
                              (frame.localTable ? " (local table)" : "") +
                              (frame.interlaced ? ", interlaced" : "") +
                              (frame.transparentIndex >= 0
                                   ? ", transparent index " + std::to_string(frame.transparentIndex)
                                   : "") +
                              (frame.disposal != 0 ? ", disposal " + std::to_string(frame.disposal) : "") +
                              (!list && frame.rowsDecoded < frame.height
                                   ? ", " + std::to_string(frame.rowsDecoded) + " of " +
                                         std::to_string(frame.height) + " rows decoded"
                                   : "");
        if (list) {
            // ReadGif hands over the screen with each frame, so the file's own line is printed
            // with the first one. A file that yields no frame therefore gets no such line.
            if (frame.index == 0)
                std::printf("%s: GIF%s, screen %ux%u\n", input.c_str(), screen.version.c_str(), screen.width,
                            screen.height);
            std::printf("frame %zu: %s\n", frame.index, details.c_str());
            return std::nullopt;
        }
        char number[32];
        // Three digits are a minimum, not a limit: frame 7 gives -007 and frame 1000 gives -1000.
        // The buffer has room for the longest 64-bit number.
        std::snprintf(number, sizeof number, indices ? "-%03zu.pgm" : "-%03zu.pam", frame.index);
        const std::string path = prefix + number;
        if (composite && !compositor) {
            // The screen, widened to hold the first frame (gif_compositor.h).
            const auto [w, h] = GifCompositor::CanvasSize(screen, frame);
            // The product is taken in 64 bits so that a huge screen cannot wrap round to a small
            // area. Offset 6 is where the logical screen descriptor starts, right after the six
            // bytes of the GIF signature and version. This error keeps status at success, so it is
            // reported below as bad data.
            if (w == 0 || h == 0 || uint64_t{w} * h > limits.maxPixels)
                return ReadError{6, "--composite: the logical screen of " + std::to_string(w) + "x" +
                                        std::to_string(h) + " cannot be composed on"};
            compositor.emplace(screen);
        }
        // Local to one call, so a failure removes just this frame's unfinished file and leaves the
        // committed ones.
        OutputFile out;
        std::string openError;
        if (!out.Open(path, openError)) {
            std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, path.c_str(), openError.c_str());
            status = kExitIo;
            // The message is empty because the problem has been printed already; returning an
            // error of any kind is what makes ReadGif stop.
            return ReadError{frame.descriptorOffset, ""};
        }
        const std::function<bool(std::span<const uint8_t>)> write = [&out](std::span<const uint8_t> d) {
            return out.Write(d);
        };
        bool written = false;
        if (compositor) {
            // Every frame has to be drawn, in file order, even though each also gives its own
            // file: skipping one would spoil the screens after it.
            compositor->Draw(frame);
            written = compositor->Write(write);
        } else {
            written = indices ? WriteIndexPgm(frame, write) : WritePam(frame, write);
        }
        // Commit runs only when the pixels were accepted. If they were not, the destructor of out
        // removes the file; if the commit itself fails, it has removed the file already.
        if (!written || !out.Commit()) {
            std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, path.c_str());
            status = kExitIo;
            return ReadError{frame.descriptorOffset, ""};
        }
        std::printf("%s: frame %zu, %s\n", path.c_str(), frame.index, details.c_str());
        return std::nullopt;
    };
    if (const ReadStatus e = ReadGif(bytes, limits, onFrame)) {
        // Has to come before the report, which would otherwise print an empty message and return
        // the status for bad data.
        if (status != kExitOk) return status;  // an output problem, already reported
        ReportReadError(command, input, *e);
        return kExitBadData;
    }
    return kExitOk;
}

// --pam: the samples of an 8- or 16-bit gray, gray+alpha, RGB or RGBA
// image as a PAM (big-endian 16-bit samples, WhiteIsZero turned round,
// planes interleaved).  Rows are converted as they come, except with
// PlanarConfiguration 2, where the planes are gathered first.
class PamConverter {
public:
    // Empty when the page can be written as a PAM, else why not.
    static std::string Problem(const TiffPage& page) {
        // TiffStrips asks this for all parsed pages before it opens OUT, so the rest of the class
        // can rely on 8- or 16-bit unsigned samples and one to four samples per pixel, and a
        // refused page costs no existing output.
        const std::string name = "image " + std::to_string(page.index);
        if (page.bitsPerSample != 8 && page.bitsPerSample != 16)
            return name + ": --pam takes 8- or 16-bit samples, not BitsPerSample " +
                   std::to_string(page.bitsPerSample);
        if (page.sampleFormat != 1)
            return name + ": --pam takes unsigned integer samples, not SampleFormat " +
                   std::to_string(page.sampleFormat);
        const uint32_t spp = page.samplesPerPixel, photo = page.photometric;
        // The number of samples decides about alpha: two for gray and four for RGB mean that the
        // last one is alpha.
        const bool grey = (photo == 0 || photo == 1) && (spp == 1 || spp == 2);
        const bool rgb = photo == 2 && (spp == 3 || spp == 4);
        if (!grey && !rgb)
            return name + ": --pam takes gray, gray+alpha, RGB or RGBA images, not PhotometricInterpretation " +
                   std::to_string(photo) + " with SamplesPerPixel " + std::to_string(spp);
        return {};
    }

    PamConverter(const TiffPage& page, const std::function<bool(std::span<const uint8_t>)>& write)
        : page_(page), write_(write), bytes_(page.bitsPerSample / 8),
          pixelRow_(size_t{page.width} * page.samplesPerPixel * bytes_) {
        // The planes arrive one after another, so the whole image is gathered and the space is
        // reserved at once. Otherwise one row is enough: 100 RGB pixels of 16 bits take 600 bytes.
        if (page.planar == 2) image_.reserve(static_cast<size_t>(page.ImageBytes()));
    }

    bool Header() {
        const uint32_t spp = page_.samplesPerPixel;
        // The type follows from the sample count alone, since Problem has already ruled out the
        // other combinations.
        const char* type = spp == 1 ? "GRAYSCALE" : spp == 2 ? "GRAYSCALE_ALPHA" : spp == 3 ? "RGB" : "RGB_ALPHA";
        const std::string h = "P7\nWIDTH " + std::to_string(page_.width) + "\nHEIGHT " +
                              std::to_string(page_.height) + "\nDEPTH " + std::to_string(spp) + "\nMAXVAL " +
                              (bytes_ == 1 ? "255" : "65535") + "\nTUPLTYPE " + type + "\nENDHDR\n";
        return write_(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(h.data()), h.size()));
    }

    // Takes the decoded image in the file's layout, in pieces of any size.
    bool Take(std::span<const uint8_t> data) {
        if (page_.planar == 2) {
            image_.insert(image_.end(), data.begin(), data.end());
            return true;
        }
        while (!data.empty()) {
            // Pieces need not end at row ends. With rows of 600 bytes, a piece of 1000 sends one
            // row and leaves 400 bytes waiting in pixelRow_, and the next piece begins by
            // supplying the missing 200.
            const size_t n = std::min(data.size(), pixelRow_.size() - fill_);
            std::memcpy(pixelRow_.data() + fill_, data.data(), n);
            fill_ += n;
            data = data.subspan(n);
            if (fill_ == pixelRow_.size()) {
                fill_ = 0;
                if (!EmitRow()) return false;
            }
        }
        return true;
    }

    // After the whole image: the planes interleaved, row by row.
    bool Finish() {
        // Interleaved images have been written row by row by Take, so nothing is left to do for
        // them.
        if (page_.planar != 2) return true;
        const size_t spp = page_.samplesPerPixel, planeRow = size_t{page_.width} * bytes_;
        const size_t plane = planeRow * page_.height;
        for (size_t y = 0; y < page_.height; ++y) {
            // With 8-bit RGB, 4 pixels wide and 2 high, a plane row is 4 bytes and a plane 8.
            // Sample 2 of the pixel at x 1, y 1 is read from 2 * 8 + 1 * 4 + 1 = 21 and stored at
            // 1 * 3 + 2 = 5 in the row.
            for (size_t x = 0; x < page_.width; ++x)
                for (size_t s = 0; s < spp; ++s)
                    std::memcpy(pixelRow_.data() + (x * spp + s) * bytes_,
                                image_.data() + s * plane + y * planeRow + x * bytes_, bytes_);
            if (!EmitRow()) return false;
        }
        return true;
    }

private:
    // Changes pixelRow_ in place, so it may be called once per filled row; both callers fill the
    // whole row again before the next call.
    bool EmitRow() {
        const size_t spp = page_.samplesPerPixel;
        // PAM stores 16-bit samples high byte first, so the two bytes are exchanged for
        // little-endian files and left alone for big-endian ones.
        if (bytes_ == 2 && !page_.bigEndian)
            for (size_t i = 0; i + 1 < pixelRow_.size(); i += 2) std::swap(pixelRow_[i], pixelRow_[i + 1]);
        // Flipping all bits equals subtracting from the maximum: 200 becomes 55 in 8 bits. It
        // works byte by byte in 16 bits too, so it does not matter that the swap came first.
        // Stepping by a whole pixel skips the alpha sample.
        if (page_.photometric == 0)  // WhiteIsZero: the gray sample turned round, alpha kept
            for (size_t i = 0; i < pixelRow_.size(); i += spp * bytes_)
                for (size_t b = 0; b < bytes_; ++b) pixelRow_[i + b] = static_cast<uint8_t>(~pixelRow_[i + b]);
        return write_(pixelRow_);
    }

    // Both references must outlive the converter; in TiffStrips the page list and the write
    // function are declared outside the loop that makes it.
    const TiffPage& page_;
    const std::function<bool(std::span<const uint8_t>)>& write_;
    size_t bytes_;
    std::vector<uint8_t> pixelRow_;
    size_t fill_ = 0;
    std::vector<uint8_t> image_;
};

const char* PredictorName(uint32_t predictor) {
    return predictor == 2 ? "horizontal differencing" : predictor == 3 ? "floating point" : "none";
}

// Parses every wanted page and, for --pam, checks them before OUT is opened, so a file refused at
// that stage leaves an existing OUT as it was. Then the pages are decoded in order into the one
// output, which is committed after the last.
int TiffStrips(int argc, char** argv) {
    const char* const command = "tiff-strips";
    std::string input, output;
    bool allImages = false, pam = false, optionsEnded = false, haveOutput = false;
    unsigned threads = vornlzw_tool::DefaultThreads();
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::printf("Usage: %s\n%s", kTiffStripsUsage, kTiffStripsHelp);
            return kExitOk;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-o" || arg == "--output")) {
            if (i + 1 >= argc) return UsageError(command, kTiffStripsUsage, std::string(arg) + " needs a value");
            output = argv[++i];
            haveOutput = true;
            if (output.empty()) return UsageError(command, kTiffStripsUsage, "the output file name is empty");
        } else if (!optionsEnded && arg == "--all-images") {
            allImages = true;
        } else if (!optionsEnded && arg == "--pam") {
            pam = true;
        } else if (!optionsEnded && arg == "--threads") {
            // The value is looked at through i + 1 and skipped afterwards, so a missing or bad one
            // leaves the index where it is.
            if (i + 1 >= argc || !ParseThreads(argv[i + 1], threads))
                return UsageError(command, kTiffStripsUsage, "--threads needs a number from 1 to 1024");
            ++i;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError(command, kTiffStripsUsage, "unknown option " + Quoted(arg));
        } else if (input.empty()) {
            input = arg;
            if (input.empty()) return UsageError(command, kTiffStripsUsage, "the input file name is empty");
        } else {
            return UsageError(command, kTiffStripsUsage, "unexpected argument " + Quoted(arg));
        }
    }
    if (input.empty()) return UsageError(command, kTiffStripsUsage, "missing input FILE");
    if (!haveOutput) return UsageError(command, kTiffStripsUsage, "missing -o OUT");

    InputFile file;
    std::string error;
    if (!file.Read(input, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), error.c_str());
        return kExitIo;
    }
    const std::span<const uint8_t> bytes = file.Bytes();
    std::vector<TiffPage> pages;
    if (const ReadStatus e = ParseTiff(bytes, TiffLimits{}, allImages, pages)) {
        ReportReadError(command, input, *e);
        return kExitBadData;
    }
    if (pam)
        for (const TiffPage& page : pages)
            if (const std::string problem = PamConverter::Problem(page); !problem.empty()) {
                std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), problem.c_str());
                return kExitBadData;
            }

    OutputFile out;
    if (!out.Open(output, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, output.c_str(), error.c_str());
        return kExitIo;
    }
    // With "-" the samples themselves go to standard output, and the summary lines would be mixed
    // into them.
    std::FILE* const info = output == "-" ? stderr : stdout;
    // The decoder just sees a callback that returns false, so this flag is what separates a failed
    // write from bad input once it returns. It is not reset between images.
    bool writeFailed = false;
    const std::function<bool(std::span<const uint8_t>)> write = [&](std::span<const uint8_t> d) {
        if (!out.Write(d)) writeFailed = true;
        return !writeFailed;
    };
    const auto writeError = [&]() {
        std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, output.c_str());
        return kExitIo;
    };
    // In-place writes do not move the stream's position, so the start of each image has to be
    // counted here: after a first image of 1000 bytes the second begins at 1000. The choice
    // between in-place and ordered writing is the same for all pages, so the two ways are not
    // mixed in one file.
    uint64_t imageStart = 0;  // of the page in OUT
    for (const TiffPage& page : pages) {
        std::optional<PamConverter> converter;
        if (pam) {
            converter.emplace(page, write);
            if (!converter->Header()) return writeError();
        }
        const std::function<bool(std::span<const uint8_t>)> take =
            pam ? std::function<bool(std::span<const uint8_t>)>(
                      [&](std::span<const uint8_t> d) { return converter->Take(d); })
                : write;
        // Raw samples into a regular file: each band written at its place by
        // the thread that decoded it (a pipe or a device takes them in order).
        vornlzw_tool::PositionalWrite inPlace;
        // PAM output is left out because its headers and row conversion need the data in order.
        // The start is captured by value, fixed for this page, since imageStart moves on
        // afterwards.
        if (!pam && out.Seekable())
            inPlace = [&out, base = imageStart](uint64_t offset, std::span<const uint8_t> d) {
                return out.WriteInPlace(base + offset, d);
            };
        ReadStatus e = vornlzw_tool::DecodeTiffPageOnThreads(bytes, page, threads, take, inPlace);
        imageStart += page.ImageBytes();
        // Finish would build rows from an incomplete image after an error, so it runs only after a
        // clean decode. writeFailed is tested before e, so that a decode cut short by a failed
        // write is reported as the write error it was.
        if (!e && converter && !converter->Finish()) return writeError();
        if (writeFailed) return writeError();
        if (e) {
            ReportReadError(command, input, *e);
            return kExitBadData;
        }
        const char* format = page.sampleFormat == 3 ? "float" : page.sampleFormat == 2 ? "signed" : "unsigned";
        std::fprintf(info,
                     "image %zu: %ux%u, %u x %u-bit %s samples%s, %s, predictor %u (%s), %zu %s%s, %llu bytes\n",
                     page.index, page.width, page.height, page.samplesPerPixel, page.bitsPerSample, format,
                     page.planar == 2 ? " in planes" : "", page.bigEndian ? "big-endian" : "little-endian",
                     page.predictor, PredictorName(page.predictor), page.chunks.size(),
                     page.tiled ? "tile" : "strip", page.chunks.size() == 1 ? "" : "s",
                     static_cast<unsigned long long>(page.ImageBytes()));
    }
    // The last point at which OUT can still be refused: success is returned only after the
    // buffered data is flushed and the file closed.
    if (!out.Commit()) return writeError();
    return kExitOk;
}

// WxH (or W×H): tile sizes, multiples of 16.
bool ParseTile(std::string_view text, std::pair<uint32_t, uint32_t>& tile) {
    size_t cut = text.find_first_of("xX");
    // Skips the one-byte separator. When no "x" is found the value is replaced below, where the
    // multiplication sign takes more than one byte in UTF-8 and its real length is used.
    size_t after = cut + 1;
    if (cut == std::string_view::npos) {
        cut = text.find("\u00d7");
        after = cut + std::string_view("\u00d7").size();
    }
    if (cut == std::string_view::npos) return false;
    if (!ParseCount(text.substr(0, cut), tile.first) || !ParseCount(text.substr(after), tile.second)) return false;
    // ParseCount has refused 0, which would otherwise pass as a multiple of 16. For example,
    // 256x128 is accepted and 100x64 is not.
    return tile.first % 16 == 0 && tile.second % 16 == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Compares device and inode instead of names, so a link or another spelling of the path is
    // recognised. An OUT that does not exist yet makes the second stat fail, and the answer is
    // false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Gathers the options and two paths, then hands the mapped input and a pair of write functions to
// CompressTiff, which does the work. Unlike the other two commands it takes OUT as a plain
// argument.
int TiffCompress(int argc, char** argv) {
    const char* const command = "tiff-compress";
    std::vector<std::string> paths;
    vornlzw_tool::TiffCompressOptions options;
    options.threads = vornlzw_tool::DefaultThreads();
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Tested before each use of argv[++i], so the index does not run past the last argument.
        const bool hasValue = i + 1 < argc;
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::printf("Usage: %s\n%s", kTiffCompressUsage, kTiffCompressHelp);
            return kExitOk;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--predictor") {
            // A missing value becomes an empty string, which matches no choice and so ends in the
            // same message as a wrong one. "1", the TIFF number for no prediction, is taken as
            // well as "none".
            const std::string_view v = hasValue ? argv[++i] : "";
            using vornlzw_tool::PredictorChoice;
            if (v == "none" || v == "1") options.predictor = PredictorChoice::None;
            else if (v == "2") options.predictor = PredictorChoice::Horizontal;
            else if (v == "3") options.predictor = PredictorChoice::FloatingPoint;
            else if (v == "auto") options.predictor = PredictorChoice::Auto;
            else return UsageError(command, kTiffCompressUsage, "--predictor takes none, 2, 3 or auto");
        } else if (!optionsEnded && arg == "--rows-per-strip") {
            uint32_t rows = 0;
            if (!hasValue || !ParseCount(argv[++i], rows))
                return UsageError(command, kTiffCompressUsage, "--rows-per-strip needs a number of rows above 0");
            options.rowsPerStrip = rows;
        } else if (!optionsEnded && arg == "--tile") {
            std::pair<uint32_t, uint32_t> tile;
            if (!hasValue || !ParseTile(argv[++i], tile))
                return UsageError(command, kTiffCompressUsage,
                                  "--tile needs WxH, both multiples of 16 (as TIFF 6.0 asks), such as 256x256");
            options.tile = tile;
        } else if (!optionsEnded && arg == "--bigtiff") {
            options.bigTiff = true;
        } else if (!optionsEnded && arg == "--threads") {
            if (!hasValue || !ParseThreads(argv[++i], options.threads))
                return UsageError(command, kTiffCompressUsage, "--threads needs a number from 1 to 1024");
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError(command, kTiffCompressUsage, "unknown option " + Quoted(arg));
        } else if (paths.size() < 2) {
            if (arg.empty()) return UsageError(command, kTiffCompressUsage, "a file name is empty");
            paths.emplace_back(arg);
        } else {
            return UsageError(command, kTiffCompressUsage, "unexpected argument " + Quoted(arg));
        }
    }
    if (paths.size() < 2) return UsageError(command, kTiffCompressUsage, "missing IN or OUT");
    // Both options replace the layout of the image data, and strips and tiles exclude each other.
    if (options.rowsPerStrip && options.tile)
        return UsageError(command, kTiffCompressUsage, "choose one of --rows-per-strip and --tile");
    const std::string& input = paths[0];
    const std::string& output = paths[1];
    // The compressor goes back to fill in earlier bytes through WriteAt, which refuses standard
    // output.
    if (output == "-")
        return UsageError(command, kTiffCompressUsage, "OUT must be a file: the IFDs are linked after their images");
    // Must come before OutputFile::Open, which would empty the input while it is mapped for
    // reading.
    if (SameFile(input, output)) return UsageError(command, kTiffCompressUsage, "OUT must not be IN");

    InputFile file;
    std::string error;
    if (!file.Read(input, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), error.c_str());
        return kExitIo;
    }
    const std::span<const uint8_t> bytes = file.Bytes();
    OutputFile out;
    if (!out.Open(output, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, output.c_str(), error.c_str());
        return kExitIo;
    }
    options.warn = [&](const std::string& message) {
        std::fprintf(stderr, "vornlzw %s: %s: warning: %s\n", command, input.c_str(), message.c_str());
    };
    // OUT is a named file here, so standard output is free for these messages; warnings go to
    // standard error.
    options.inform = [&](const std::string& message) { std::printf("%s: %s\n", output.c_str(), message.c_str()); };
    bool writeFailed = false;
    // The first function appends, the second rewrites bytes already written. Both set writeFailed
    // on the first failure, and from then on they return false without writing again.
    vornlzw_containers::TiffOutput sink{
        [&](std::span<const uint8_t> d) { return !(writeFailed = writeFailed || !out.Write(d)); },
        [&](uint64_t offset, std::span<const uint8_t> d) {
            return !(writeFailed = writeFailed || !out.WriteAt(offset, d));
        }};
    const ReadStatus e = vornlzw_tool::CompressTiff(bytes, options, std::move(sink));
    // Commit is reached only when neither a write nor the compression failed. A failed write wins
    // over e, because an error returned after it may be no more than its consequence.
    if (writeFailed || (!e && !out.Commit())) {
        std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, output.c_str());
        return kExitIo;
    }
    if (e) {
        ReportReadError(command, input, *e);
        // The output has not been committed on this path, so leaving the function removes it.
        return kExitBadData;
    }
    return kExitOk;
}

// Runs a command, turning an exhausted heap into its exit status.
template <class Command>
int Guarded(const char* command, Command run, int argc, char** argv) {
    // By the time the handler runs, the command's own objects have been destroyed, so an
    // uncommitted output file is already gone when the message is printed.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vornlzw %s: out of memory\n", command);
        return kExitNoMemory;
    }
}

}  // namespace

int RunGifFrames(int argc, char** argv) { return Guarded("gif-frames", GifFrames, argc, argv); }
int RunTiffStrips(int argc, char** argv) { return Guarded("tiff-strips", TiffStrips, argc, argv); }
int RunTiffCompress(int argc, char** argv) { return Guarded("tiff-compress", TiffCompress, argc, argv); }

}  // namespace vornlzw_containers
