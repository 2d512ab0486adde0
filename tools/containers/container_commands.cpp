// container_commands.cpp - command-line front ends of the GIF and TIFF
// container readers: argument parsing, reading the input file into memory,
// writing the outputs (only at paths the user named or, for gif-frames, the
// prefix the user named or derived from the input path), and error messages
// that name the file and the offset.  See container_commands.h.
#include "container_commands.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gif_reader.h"
#include "pam_writer.h"
#include "tiff_reader.h"

namespace vornlzw_containers {

// Runs the gif-frames and tiff-strips commands. Each parses its arguments, loads the whole input
// with ReadFile and passes the bytes to a container reader; decoded data comes back through
// callbacks and goes out through an OutputFile. A named output stays on disk only after a
// successful Commit, so an early return or an exception drops a partial one. The readers report
// failure as an optional error, and a variable set inside the callback tells a failed write from
// bad input, which decides between exit status 4 and 1. Guarded wraps both commands and maps heap
// exhaustion to status 5.
const char* const kGifFramesUsage = "vornlzw gif-frames FILE [--out-prefix P] [--list]";
// A const at namespace scope has internal linkage by default; the extern declarations in the
// header are what make these two pointers visible to other translation units.
const char* const kTiffStripsUsage = "vornlzw tiff-strips FILE -o OUT [--all-images]";

namespace {

// These values are the exit statuses promised in the header and in both help texts, so they must
// change together. The enum is unscoped so that its values convert to the int the commands return.
enum ExitCode : int {
    kExitOk = 0,
    kExitBadData = 1,
    kExitUsage = 2,
    kExitIo = 4,
    kExitNoMemory = 5,
};

// Printed through a %s directly after the usage line, hence the leading newline; a percent sign in
// the text would need no escaping.
constexpr const char* kGifFramesHelp =
    "\n"
    "Decodes every image of a GIF file (GIF87a or GIF89a) and writes each one\n"
    "on its own as a PAM file (P7): RGB, or RGB_ALPHA when the frame has a\n"
    "transparent colour, at the frame's own size.  Frames are not composed\n"
    "onto the logical screen; interlaced frames come out in display order.\n"
    "\n"
    "  --out-prefix P   write P-000.pam, P-001.pam, ... (default: FILE without\n"
    "                   its .gif extension)\n"
    "  --list           list the frames without decoding or writing anything\n"
    "\n"
    "Every LZW minimum code size of GIF, 2 to 8, is decoded.\n"
    "Exit status: 0 success, 1 malformed or unsupported file (frames before\n"
    "the fault are kept), 2 usage error, 4 I/O error, 5 out of memory.\n";

constexpr const char* kTiffStripsHelp =
    "\n"
    "Decodes the LZW-compressed strips of a baseline TIFF file (either byte\n"
    "order) and writes the raw samples of all strips, in order, to OUT ('-'\n"
    "for standard output): rows padded to whole bytes, samples of more than\n"
    "8 bits in the file's byte order.  Horizontal differencing (Predictor 2)\n"
    "is undone for 1, 2, 4 or 8-bit samples with one sample per pixel and for\n"
    "8-bit samples with three or four.  Tiles, planar configuration 2 and\n"
    "other compressions are refused.\n"
    "\n"
    "  -o, --output OUT  the output file (required)\n"
    "  --all-images      decode every image of the IFD chain, one after the\n"
    "                    other (default: the first image only)\n"
    "\n"
    "Exit status: 0 success, 1 malformed or unsupported file (OUT is removed),\n"
    "2 usage error, 4 I/O error, 5 out of memory.\n";

std::string Quoted(std::string_view s) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted += '\'';
    quoted += s;
    quoted += '\'';
    return quoted;
}

// Reads the whole file; on failure returns false with `error` set.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short count means either end of file or an error; the ferror call below tells them
        // apart, and has to come before fclose, which ends the stream's life.
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "read error";
        return false;
    }
    return true;
}

// An output file that is removed again unless it is committed.
class OutputFile {
public:
    ~OutputFile() { Abandon(); }

    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        // "-" selects standard output, which this class neither closes nor removes. Frame paths of
        // gif-frames end in ".pam" and so cannot take this branch.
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
        return true;
    }
    bool Write(std::span<const uint8_t> data) {
        // An empty span may carry a null data pointer, so it counts as success without reaching
        // fwrite. Requires a successful Open.
        return data.empty() || std::fwrite(data.data(), 1, data.size(), file_) == data.size();
    }
    // Closes the file; false (and the file removed) on a write error.
    bool Commit() {
        if (file_ == nullptr) return false;
        // Buffered data can fail as late as the flush, so the success of the earlier Write calls
        // does not prove that the output is complete.
        bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
        // fclose stands left of && so that it runs even when the flush has failed; the other way
        // round, the handle would leak. It can also report a write error of its own.
        if (!isStdout_) ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        if (!ok && !isStdout_) std::remove(path_.c_str());
        return ok;
    }
    void Abandon() {
        if (file_ == nullptr) return;
        if (!isStdout_) {
            std::fclose(file_);
            std::remove(path_.c_str());
        }
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    bool isStdout_ = false;
};

// For faults in the input's content, which have a byte offset. Open, read and write failures have
// none and are printed by the callers. The cast makes the argument match %llu on every platform.
void ReportReadError(const char* command, const std::string& path, const ReadError& e) {
    std::fprintf(stderr, "vornlzw %s: %s: offset %llu: %s\n", command, path.c_str(),
                 static_cast<unsigned long long>(e.offset), e.message.c_str());
}

// Returns the exit status so that the argument parsers can report and leave in a single statement.
int UsageError(const char* command, const char* usage, const std::string& message) {
    std::fprintf(stderr, "vornlzw %s: %s\nUsage: %s\n(vornlzw %s --help for more)\n", command, message.c_str(), usage,
                 command);
    return kExitUsage;
}

// Strips only a final ".gif", in any letter case: "a/b.GIF" gives "a/b", so frame 0 goes to
// "a/b-000.pam". Other names are kept whole.
std::string DefaultPrefix(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    // The dot must belong to the last path component and not start it. In "a.gif/b" the dot (1)
    // lies before the slash (5), and in "a/.gif" the dot (2) is not beyond slash + 1 (2), so both
    // stay unchanged.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        std::string ext = input.substr(dot + 1);
        // Folds ASCII letters by hand, so the result does not depend on the locale.
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == "gif") return input.substr(0, dot);
    }
    return input;
}

int GifFrames(int argc, char** argv) {
    const char* const command = "gif-frames";
    std::string input, prefix;
    bool havePrefix = false, list = false, optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::printf("Usage: %s\n%s", kGifFramesUsage, kGifFramesHelp);
            return kExitOk;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--out-prefix") {
            if (i + 1 >= argc) return UsageError(command, kGifFramesUsage, "--out-prefix needs a value");
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. If the option is repeated, the last value wins.
            prefix = argv[++i];
            havePrefix = true;
            if (prefix.empty()) return UsageError(command, kGifFramesUsage, "--out-prefix must not be empty");
        } else if (!optionsEnded && arg == "--list") {
            list = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return UsageError(command, kGifFramesUsage, "unknown option " + Quoted(arg));
        } else if (input.empty()) {
            input = arg;
            if (input.empty()) return UsageError(command, kGifFramesUsage, "the input file name is empty");
        } else {
            return UsageError(command, kGifFramesUsage, "unexpected argument " + Quoted(arg));
        }
    }
    if (input.empty()) return UsageError(command, kGifFramesUsage, "missing input FILE");
    if (!havePrefix) prefix = DefaultPrefix(input);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(input, bytes, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), error.c_str());
        return kExitIo;
    }

    GifLimits limits;
    // When listing, ReadGif skips the image data but still checks the headers, the size limit and
    // the block structure.
    limits.decodePixels = !list;
    // Set by the callback when an output fails, so that the code after ReadGif can tell this from
    // a malformed file.
    int status = kExitOk;
    // ReadGif calls this once per image, in file order, and returns at once with any error it gets
    // back. Returning nullopt continues with the next block.
    const auto onFrame = [&](const GifScreen& screen, GifFrame& frame) -> ReadStatus {
        std::string details = std::to_string(frame.width) + "x" + std::to_string(frame.height) + " at " +
                              std::to_string(frame.left) + "," + std::to_string(frame.top) + ", " +
                              std::to_string(frame.palette.size()) + " colours" +
                              (frame.localTable ? " (local table)" : "") +
                              (frame.interlaced ? ", interlaced" : "") +
                              (frame.transparentIndex >= 0
                                   ? ", transparent index " + std::to_string(frame.transparentIndex)
                                   : "");
        if (list) {
            // The screen is available only inside the callback, so its line is printed along with
            // the first frame.
            if (frame.index == 0)
                std::printf("%s: GIF%s, screen %ux%u\n", input.c_str(), screen.version.c_str(), screen.width,
                            screen.height);
            std::printf("frame %zu: %s\n", frame.index, details.c_str());
            return std::nullopt;
        }
        char number[32];
        // %03zu sets a minimum width: frame 7 gives "-007.pam", frame 1000 gives "-1000.pam". Even
        // a 20-digit index fits in the 32 bytes.
        std::snprintf(number, sizeof number, "-%03zu.pam", frame.index);
        const std::string path = prefix + number;
        OutputFile out;
        std::string openError;
        if (!out.Open(path, openError)) {
            std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, path.c_str(), openError.c_str());
            status = kExitIo;
            // The empty message is never shown; this error only stops ReadGif, as the fault has
            // been reported here.
            return ReadError{frame.descriptorOffset, ""};
        }
        // If WritePam fails, Commit is skipped and the destructor of `out` removes the partial
        // file on return. Committing inside the callback is what keeps earlier frames when a later
        // one is malformed.
        if (!WritePam(frame, [&out](std::span<const uint8_t> d) { return out.Write(d); }) || !out.Commit()) {
            std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, path.c_str());
            status = kExitIo;
            return ReadError{frame.descriptorOffset, ""};
        }
        std::printf("%s: frame %zu, %s\n", path.c_str(), frame.index, details.c_str());
        return std::nullopt;
    };
    if (const ReadStatus e = ReadGif(bytes, limits, onFrame)) {
        if (status != kExitOk) return status;  // an output problem, already reported
        ReportReadError(command, input, *e);
        return kExitBadData;
    }
    return kExitOk;
}

int TiffStrips(int argc, char** argv) {
    const char* const command = "tiff-strips";
    std::string input, output;
    bool allImages = false, optionsEnded = false, haveOutput = false;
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

    std::vector<uint8_t> bytes;
    std::string error;
    // The input is completely in memory before the output is opened.
    if (!ReadFile(input, bytes, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, input.c_str(), error.c_str());
        return kExitIo;
    }
    std::vector<TiffPage> pages;
    // Parsing comes before Open because "wb" truncates: a file rejected here leaves an existing
    // OUT untouched.
    if (const ReadStatus e = ParseTiff(bytes, TiffLimits{}, allImages, pages)) {
        ReportReadError(command, input, *e);
        return kExitBadData;
    }

    OutputFile out;
    if (!out.Open(output, error)) {
        std::fprintf(stderr, "vornlzw %s: %s: %s\n", command, output.c_str(), error.c_str());
        return kExitIo;
    }
    // With samples going to standard output, the summary lines must go to stderr or they would be
    // mixed into the data.
    std::FILE* const info = output == "-" ? stderr : stdout;
    // Stays true after the first failed write, so the callback keeps returning false and the error
    // from DecodeTiffPage is reported as an output fault, not as bad input.
    bool writeFailed = false;
    // All pages share one output, so a fault in a later page also discards the samples of the
    // earlier ones, unlike gif-frames, where each frame has its own file.
    for (const TiffPage& page : pages) {
        const auto write = [&](std::span<const uint8_t> d) {
            if (!out.Write(d)) writeFailed = true;
            return !writeFailed;
        };
        if (const ReadStatus e = DecodeTiffPage(bytes, page, write)) {
            if (writeFailed) {
                std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, output.c_str());
                return kExitIo;
            }
            ReportReadError(command, input, *e);
            // Returning without Commit lets the destructor of `out` remove the file; bytes already
            // sent to standard output cannot be taken back.
            return kExitBadData;
        }
        std::fprintf(info, "image %zu: %ux%u, %u x %u-bit samples, predictor %u, %zu strip%s, %llu bytes\n",
                     page.index, page.width, page.height, page.samplesPerPixel, page.bitsPerSample, page.predictor,
                     page.strips.size(), page.strips.size() == 1 ? "" : "s",
                     static_cast<unsigned long long>(page.ImageBytes()));
    }
    if (!out.Commit()) {
        std::fprintf(stderr, "vornlzw %s: %s: write error\n", command, output.c_str());
        return kExitIo;
    }
    return kExitOk;
}

// Runs a command, turning an exhausted heap into its exit status.
template <class Command>
int Guarded(const char* command, Command run, int argc, char** argv) {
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

}  // namespace vornlzw_containers
