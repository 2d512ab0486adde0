// vornlzw_cli.cpp - the vornlzw command: parses the command line strictly,
// refuses unsupported settings before touching any file, then streams a file
// or standard input through the encoder or decoder into a file or standard
// output, and reports errors, statistics and progress on standard error.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_streams.h"
#include "demo.h"
#include "exit_codes.h"
#include "stream_codec.h"
#include "vornlzw.hpp"
#ifdef VORNLZW_TOOL_CONTAINERS
#include "container_commands.h"
#endif

namespace vornlzw_tool {
namespace {

// Turns a command word and its options into one codec run and an exit status. main picks the
// command. For encode and decode, run_codec has parse_options fill Options, settings_for turn them
// into library Settings plus an optional RowLayout, and open_files open the source and sink, in
// that order, so that a bad command line stops the run before a file is opened or truncated. The
// stream call returns a StreamReport, which report_outcome and report_stats read. The sink is
// closed before the outcome is reported, because a failed close still changes the exit status.
constexpr const char* kUsage =
    "Usage: vornlzw encode DIALECT [options] [INPUT [OUTPUT]]\n"
    "       vornlzw decode DIALECT [options] [INPUT [OUTPUT]]\n"
    "       vornlzw demo\n"
    "       vornlzw --help | --version\n";

// Kept apart from kUsage because main prints the container commands' usage lines between the two
// when they are compiled in, and because error messages show kUsage alone. The leading newline
// separates this text from whichever usage line came last.
constexpr const char* kHelp =
    "\n"
    "Compresses (encode) or decompresses (decode) bare LZW code streams, the\n"
    "data that GIF images and TIFF strips carry, without GIF block framing or\n"
    "TIFF file structure.  INPUT and OUTPUT default to standard input and\n"
    "standard output; '-' names them explicitly, and '--' ends the options.\n"
    "Data streams through fixed windows: memory use does not grow with the data.\n"
    "'vornlzw demo' round-trips a generated image through every dialect and\n"
    "prints sizes, ratios and speed.\n"
    "\n"
    "Dialect (exactly one):\n"
    "  --gif                  GIF LZW: codes least significant bit first\n"
    "  --tiff                 TIFF LZW (TIFF 6.0 Section 13) on bytes\n"
    "  --tiff-predictor       TIFF LZW with a predictor: horizontal differencing\n"
    "                         (Predictor 2), or with --float Predictor 3; decode\n"
    "                         undoes it, encode applies it first\n"
    "\n"
    "Sample layout:\n"
    "  --bits N               bits per sample.  --gif: 1 to 8 (default 8);\n"
    "                         1-, 2- and 4-bit samples are packed into bytes, the\n"
    "                         first sample in the most significant bits; 3, 5, 6\n"
    "                         and 7 come one sample per byte (the GIF LZW minimum\n"
    "                         code size is N, and 2 for N = 1).\n"
    "                         --tiff-predictor: 8 (default), 16, 32 or 64, or 1, 2\n"
    "                         or 4 with one sample per pixel; with --float 16, 24,\n"
    "                         32 or 64\n"
    "  --unpacked             --gif: one sample (palette index) per byte at every\n"
    "                         size, also 1, 2 and 4 bits; rows are not padded\n"
    "  --samples-per-pixel N  --tiff-predictor: 1 (default) to 65535; 1 with 1-, 2-\n"
    "                         and 4-bit samples\n"
    "  --row-width N          pixels per row, the image width.  --gif with 1-, 2- or\n"
    "                         4-bit samples: every row starts on a new byte (default\n"
    "                         0: rows are not padded).  --tiff-predictor: required\n"
    "  --float                --tiff-predictor: the floating-point predictor (TIFF\n"
    "                         Predictor 3) on 16-, 24-, 32- or 64-bit floats\n"
    "  --byte-order little|big  --tiff-predictor with samples of more than 8 bits:\n"
    "                         the samples' byte order, as in the TIFF file (II\n"
    "                         little, MM big; default little)\n"
    "                         Samples of more than 8 bits, --float, and rows that\n"
    "                         the library's predictor does not take are worked on\n"
    "                         row by row over plain TIFF LZW; a last, unfinished\n"
    "                         row passes as it is (a warning)\n"
    "\n"
    "Other options:\n"
    "  -o, --output FILE      write to FILE instead of the second operand\n"
    "  --window N             input and output window in bytes, 1 to 65535 (default 65535)\n"
    "  --tolerant             decode: accept what giflib and web browsers accept:\n"
    "                         codes after a full code table without a clear code\n"
    "                         (decoded with the table unchanged), data that does\n"
    "                         not begin with a clear code (decoded as if it did)\n"
    "                         and data without an end code; each is reported as a\n"
    "                         warning.  The default with --gif\n"
    "  --strict               decode: refuse all of these (exit status 1 or 3).  The\n"
    "                         default with --tiff and --tiff-predictor\n"
    "  --allow-truncated      decode: data that ends without an end code is no error\n"
    "                         (a warning), also with --strict\n"
    "  --stats                print bytes in and out, ratio and speed to standard\n"
    "                         error; on a terminal also a progress line\n"
    "  -h, --help             print this help\n"
    "  --version              print the version\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  invalid LZW data (decode); what was decoded before it is written.\n"
    "     Encode, --gif with --bits 3, 5, 6 or 7: a byte that is not a sample;\n"
    "     the bytes before it are encoded and the stream is ended there\n"
    "  2  bad command line or unsupported settings; nothing was read or written\n"
    "  3  the LZW data ends without an end code (decode with --strict, unless\n"
    "     --allow-truncated); everything decoded is written\n"
    "  4  input or output error\n"
    "  5  out of memory\n";

// A name for messages: quoted, with control bytes escaped so that a file
// name cannot play tricks on the terminal.
std::string quoted(std::string_view path) {
    // For display only: quotes and backslashes in the name pass through as they are, so the result
    // cannot be turned back into the path with certainty.
    std::string out = "'";
    for (const char c : path) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xc3 would be negative,
        // compare below 0x20 and be escaped; with it, bytes from 0x80 up are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            // The escape takes four characters and a terminating null, for example the escape byte
            // 0x1b becomes \x1b, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// The command line as given, before any check between options. The optional members keep "not
// given" apart from "given with the default value": --tiff --bits 8 is refused although 8 is the
// usual size, and a second --bits is noticed.
struct Options {
    // Must be set before parse_options runs, which refuses the decode-only options on the strength
    // of it.
    bool encode = false;
    std::optional<vornlzw::Dialect> dialect;
    std::optional<unsigned> bits, samples, row_width;
    bool floating = false;                           // --float
    std::optional<vornlzw::ByteOrder> byte_order;    // --byte-order
    bool unpacked = false;                           // --unpacked
    unsigned window = static_cast<unsigned>(vornlzw::max_window);
    // window always holds a usable value, so a repeated --window can only be recognised by this
    // separate flag.
    bool window_given = false;
    bool allow_truncated = false;
    // Empty when neither option is given; run_codec then picks the policy from the dialect.
    std::optional<vornlzw::Policy> policy;  // --tolerant / --strict
    bool stats = false;
    // The -o form of the output. parse_options refuses it together with a second operand, so
    // open_files finds at most one of the two.
    std::optional<std::string> output_option;
    std::vector<std::string> operands;
};

// A decimal number of digits only, within [low, high].
std::optional<unsigned> parse_number(std::string_view text, unsigned low, unsigned high) {
    // Ten digits hold every unsigned 32-bit value, and the largest ten-digit number, 9999999999,
    // fits easily in 64 bits, so the loop cannot overflow. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The range is checked on the 64-bit value before narrowing. 4294967304 is 2^32 + 8 and would
    // become 8 if it were cast first; here it is refused for exceeding high.
    if (value < low || value > high) return std::nullopt;
    return static_cast<unsigned>(value);
}

// Parses argv[2..]; returns an error message, or an empty string.
std::string parse_options(int argc, char** argv, Options& opt) {
    // Starts at argv[2] because main has already used argv[1] as the command. Stops at the first
    // error; opt may then be partly filled and is not to be used.
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and an empty argument are operands, not options. After "--" everything is an
        // operand, so a file called --gif can be named; a "-" there still means standard input or
        // output, since open_files decides that from the text alone.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            opt.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // --name=value or --name value
        std::string_view name = arg;
        std::optional<std::string_view> inline_value;
        // Only long options can carry a value after '='. "-o=x" keeps its whole text as the name
        // and ends as an unknown option, while "--output=x" is split into --output and x.
        if (arg.starts_with("--")) {
            const auto eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        }
        // Without an inline value this consumes the next argument by advancing i, so it must be
        // called at most once per option. The next argument is taken whatever it looks like:
        // "--window --stats" tries "--stats" as the number and fails.
        auto value = [&]() -> std::optional<std::string_view> {
            if (inline_value) return inline_value;
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        auto flag = [&](bool& target) -> std::string {
            if (inline_value) return std::string(name) + " takes no value";
            if (target) return std::string(name) + " is given twice";
            target = true;
            return {};
        };
        // The duplicate check comes before value(), so a repeated option is reported as such even
        // if its second value is missing or malformed. "--bits=" has a value, the empty one, and
        // gets the range message.
        auto number = [&](std::optional<unsigned>& target, unsigned low, unsigned high) -> std::string {
            if (target) return std::string(name) + " is given twice";
            const auto text = value();
            if (!text) return std::string(name) + " needs a value";
            // A failed parse leaves target empty, which the next test relies on; that works only
            // because target was known to be empty beforehand.
            target = parse_number(*text, low, high);
            if (!target)
                return std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not " + quoted(*text);
            return {};
        };
        // Refuses a second dialect even if it is the same one, so --gif --gif gets the "choose
        // one" message.
        auto dialect = [&](vornlzw::Dialect d) -> std::string {
            if (inline_value) return std::string(name) + " takes no value";
            if (opt.dialect) return "choose one dialect: --gif, --tiff or --tiff-predictor";
            opt.dialect = d;
            return {};
        };

        std::string error;
        if (name == "--gif") {
            error = dialect(vornlzw::Dialect::Gif);
        } else if (name == "--tiff") {
            error = dialect(vornlzw::Dialect::Tiff);
        } else if (name == "--tiff-predictor") {
            error = dialect(vornlzw::Dialect::TiffPredictor);
        } else if (name == "--bits") {
            // A coarse range shared by the dialects. settings_for narrows it, so --gif --bits 16
            // passes here and is refused there.
            error = number(opt.bits, 1, 64);
        } else if (name == "--samples-per-pixel") {
            error = number(opt.samples, 1, 65535);
        } else if (name == "--row-width") {
            // The limit keeps the width within a 32-bit signed int. Zero is let through because it
            // means unpadded rows for GIF; settings_for refuses it for the TIFF predictor.
            error = number(opt.row_width, 0, 0x7FFFFFFF);
        } else if (name == "--float") {
            error = flag(opt.floating);
        } else if (name == "--unpacked") {
            error = flag(opt.unpacked);
        } else if (name == "--byte-order") {
            if (opt.byte_order) return "--byte-order is given twice";
            const auto text = value();
            if (!text) return "--byte-order needs a value: little or big";
            if (*text == "little") opt.byte_order = vornlzw::ByteOrder::Little;
            else if (*text == "big") opt.byte_order = vornlzw::ByteOrder::Big;
            else return "--byte-order takes little or big, not " + quoted(*text);
        } else if (name == "--window") {
            // The number goes through a local optional, so the duplicate test inside number() can
            // never fire here; window_given does that job.
            std::optional<unsigned> w;
            if (opt.window_given) return "--window is given twice";
            error = number(w, 1, static_cast<unsigned>(vornlzw::max_window));
            if (w) opt.window = *w;
            opt.window_given = true;
        } else if (name == "--allow-truncated") {
            // Checked during parsing, which is possible because the command, and with it
            // opt.encode, is known before the first option is read.
            if (opt.encode) return "--allow-truncated applies to decode only";
            error = flag(opt.allow_truncated);
        } else if (name == "--tolerant" || name == "--strict") {
            if (opt.encode) return std::string(name) + " applies to decode only";
            if (inline_value) return std::string(name) + " takes no value";
            if (opt.policy) return "choose one of --tolerant and --strict, once";
            opt.policy = name == "--tolerant" ? vornlzw::Policy::Tolerant : vornlzw::Policy::Strict;
        } else if (name == "--stats") {
            error = flag(opt.stats);
        } else if (name == "-o" || name == "--output") {
            if (opt.output_option) return "the output is given twice";
            const auto text = value();
            if (!text) return std::string(name) + " needs a file name";
            opt.output_option = std::string(*text);
        } else {
            return "unknown option " + quoted(arg);
        }
        if (!error.empty()) return error;
    }
    // These two checks wait until the loop is done because -o may come before or after the
    // operands.
    if (opt.operands.size() > 2) return "too many operands: at most INPUT and OUTPUT";
    if (opt.output_option && opt.operands.size() > 1) return "the output is given twice (operand and -o)";
    return {};
}

// The codec settings for the options, or a message that says what is
// supported.  `rows` gets the row predictor when the predictor is run over
// plain TIFF LZW rows (the settings are then Tiff).
std::string settings_for(const Options& opt, vornlzw::Settings& s, std::optional<RowLayout>& rows) {
    // Relies on parse_options having succeeded. rows must be empty on entry: it is filled only on
    // the paths that run the predictor outside the library's codec, and callers take its presence
    // as the sign of that.
    if (!opt.dialect) return "choose the dialect: --gif, --tiff or --tiff-predictor";
    s.dialect = *opt.dialect;
    // Options that belong to another dialect are refused rather than ignored, so a mistaken
    // command line does not quietly produce data in a layout the user did not ask for.
    if (s.dialect != vornlzw::Dialect::TiffPredictor && (opt.floating || opt.byte_order))
        return std::string(opt.floating ? "--float" : "--byte-order") + " applies to --tiff-predictor only";
    if (s.dialect != vornlzw::Dialect::Gif && opt.unpacked) return "--unpacked applies to --gif only";
    switch (s.dialect) {
        case vornlzw::Dialect::Gif:
            if (opt.samples) return "--samples-per-pixel applies to --tiff-predictor only: GIF data has one sample per pixel";
            s.bits_per_sample = opt.bits ? static_cast<int>(*opt.bits) : 8;
            if (s.bits_per_sample < 1 || s.bits_per_sample > 8) return "--gif supports --bits 1 to 8";
            // Must come before the cast to 16 bits below, which would turn 65536 into 0, that is,
            // into rows without padding.
            if (opt.row_width && *opt.row_width > 65535) return "--gif takes --row-width 0 to 65535";
            if (opt.unpacked && opt.row_width && *opt.row_width != 0)
                return "--unpacked takes no --row-width: one sample per byte needs no row padding";
            s.row_width = static_cast<std::uint16_t>(opt.row_width.value_or(0));
            s.one_per_byte = opt.unpacked;
            break;
        case vornlzw::Dialect::Tiff:
            // Asks whether the options were given, not what they say, so even the default values
            // are refused here.
            if (opt.bits || opt.samples || opt.row_width)
                return "--tiff takes no --bits, --samples-per-pixel or --row-width: TIFF LZW without a predictor "
                       "works on bytes whatever the layout (use --tiff-predictor for Predictor 2 or 3)";
            break;
        case vornlzw::Dialect::TiffPredictor: {
            const unsigned bits = opt.bits.value_or(8);
            const unsigned samples = opt.samples.value_or(1);
            if (!opt.row_width || *opt.row_width == 0)
                return "--tiff-predictor needs --row-width N (pixels per row, 1 or more)";
            // Widths reach this point as 1 to 0x7FFFFFFF, which may be more than the 16-bit field
            // in Settings can hold; RowLayout carries the wide ones.
            const unsigned width = *opt.row_width;
            const vornlzw::ByteOrder order = opt.byte_order.value_or(vornlzw::ByteOrder::Little);
            if (opt.floating) {
                if (bits != 16 && bits != 24 && bits != 32 && bits != 64)
                    return "--tiff-predictor --float supports --bits 16, 24, 32 or 64";
                rows = RowLayout{{vornlzw::Predictor::FloatingPoint, static_cast<int>(bits), static_cast<int>(samples),
                                  order},
                                 width};
                // Replaces the settings as a whole, dialect included: the LZW codec then sees
                // plain TIFF bytes and the predictor lives only in rows.
                s = vornlzw::Settings::tiff();
                break;
            }
            // Filled in before the width limit is asked for, because max_predictor_row_width takes
            // its answer from s.
            s.bits_per_sample = static_cast<int>(bits);
            s.samples_per_pixel = static_cast<int>(samples);
            // The widest row the library's own predictor takes for this layout, with 0 standing
            // for none. Samples or bits beyond 32 skip the question and go straight to the
            // row-by-row path if the bit size allows it.
            const int narrow = bits <= 32 && samples <= 32 ? vornlzw::max_predictor_row_width(s) : 0;
            // Two paths handle horizontal differencing. If narrow were 1000, a width of 800 would
            // stay here with the codec's predictor, and a width of 1200 would go on to the checks
            // below and, with 8-bit samples, be given a RowLayout over plain TIFF LZW.
            if (narrow > 0 && width <= static_cast<unsigned>(narrow)) {
                // The library undoes the differencing as it decodes.
                s.row_width = static_cast<std::uint16_t>(width);
                break;
            }
            // The row-by-row path is offered for whole-byte samples only. Getting here with 1, 2
            // or 4 bits means that either the sample count or the width is the obstacle, and the
            // messages tell the two apart.
            if (bits != 8 && bits != 16 && bits != 32 && bits != 64) {
                if (bits == 1 || bits == 2 || bits == 4) {
                    if (samples != 1) return "--tiff-predictor takes --bits 1, 2 or 4 with --samples-per-pixel 1";
                    return "--tiff-predictor with " + std::to_string(bits) + "-bit samples takes rows of at most " +
                           std::to_string(narrow) + " pixels";
                }
                return "--tiff-predictor supports --bits 8, 16, 32 or 64 (any --samples-per-pixel), and 1, 2 or 4 "
                       "with --samples-per-pixel 1";
            }
            rows = RowLayout{{vornlzw::Predictor::Horizontal, static_cast<int>(bits), static_cast<int>(samples), order},
                             width};
            // As with --float, the codec is reset to plain TIFF LZW, so that the differencing is
            // done by the row layout and not a second time by the codec.
            s = vornlzw::Settings::tiff();
            break;
        }
    }
    // A row size of 0 is how predictor_row_bytes says that the layout gives no usable size, so it
    // has to be refused before any rows are processed.
    if (rows && vornlzw::predictor_row_bytes(rows->layout, rows->row_width) == 0)
        return "the rows are too wide";
    // The library has the last word on the finished settings. An empty text means no objection and
    // becomes the empty string that callers read as success.
    const std::string_view problem = vornlzw::settings_problem(s, vornlzw::Direction::Decode);
    return std::string(problem);
}

// Compares device and inode numbers, so a hard link or a symbolic link to the input is recognised
// under another name. With path_b null the second descriptor is used, otherwise the path. Only
// regular files count: a terminal or /dev/null may serve as both ends. If either stat fails, as
// for an output that does not exist yet, the answer is false.
bool same_file(int fd_a, int fd_b_or_minus1, const char* path_b) {
    struct stat a {}, b {};
    if (fstat(fd_a, &a) != 0) return false;
    const int rb = path_b != nullptr ? stat(path_b, &b) : fstat(fd_b_or_minus1, &b);
    return rb == 0 && S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using Clock = std::chrono::steady_clock;

// The progress line: on a terminal only, for inputs that take a while.
class ProgressLine {
public:
    // total: the input size when it is known (a regular file), else 0.
    ProgressLine(bool enabled, const char* verb, std::uint64_t total)
        : enabled_(enabled), verb_(verb), total_(total), start_(Clock::now()), last_(start_) {}

    // Cheap enough to call often: it prints nothing in the first second and afterwards at most
    // once every 250 ms, so short runs show no line at all.
    void update(std::uint64_t in, std::uint64_t out) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        // Besides choosing the text, this test keeps a total of 0, used for pipes and empty files,
        // out of the division below.
        if (total_ > 0)
            std::fprintf(stderr, "\rvornlzw: %s: %.1f of %.1f MB in (%.0f%%), %.1f MB out ", verb_,
                         static_cast<double>(in) / 1e6, static_cast<double>(total_) / 1e6,
                         100.0 * static_cast<double>(in) / static_cast<double>(total_), static_cast<double>(out) / 1e6);
        else
            std::fprintf(stderr, "\rvornlzw: %s: %.1f MB in, %.1f MB out ", verb_, static_cast<double>(in) / 1e6,
                         static_cast<double>(out) / 1e6);
        shown_ = true;
    }
    void clear() {
        // Goes back to the first column and erases to the end of the line, so that the next
        // message does not run into the progress text. Nothing is sent if no line was drawn, which
        // keeps the escape sequence out of redirected output.
        if (shown_) std::fputs("\r\x1b[K", stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    // Only the pointer is kept, so the text must outlive this object; run_codec passes a string
    // literal.
    const char* verb_;
    std::uint64_t total_;
    // The order matters: members are initialised as declared, and last_ is initialised from
    // start_.
    Clock::time_point start_, last_;
    bool shown_ = false;
};

// uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes
// %llu right on both.
unsigned long long ull(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// The input and output of a run, open.
struct Files {
    std::string input_name, output_name;  // as messages name them
    std::unique_ptr<FdSource> source;
    std::unique_ptr<FdSink> sink;
    std::uint64_t input_size = 0;  // the input's size when it is a regular file, else 0
};

// Opens the operands ("-", or none given: standard input and output) and
// refuses one file as both.  kExitOk, or the exit status of the failure,
// which it has reported.
int open_files(const Options& opt, const char* verb, Files& f) {
    // Fills f step by step. On a failure the parts already set stay in f, and the caller returns
    // without using them.
    const std::string input_path = opt.operands.empty() ? "-" : opt.operands[0];
    const std::string output_path =
        opt.output_option ? *opt.output_option : (opt.operands.size() > 1 ? opt.operands[1] : "-");
    const bool input_is_stdin = input_path == "-";
    const bool output_is_stdout = output_path == "-";
    f.input_name = input_is_stdin ? "standard input" : quoted(input_path);
    f.output_name = output_is_stdout ? "standard output" : quoted(output_path);

    const int in_fd = input_is_stdin ? STDIN_FILENO : ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        std::fprintf(stderr, "vornlzw: %s: cannot open %s: %s\n", verb, f.input_name.c_str(), std::strerror(errno));
        return kExitIo;
    }
    // The last argument tells whether the descriptor was opened here, as opposed to being the
    // process's standard input.
    f.source = std::make_unique<FdSource>(in_fd, f.input_name, !input_is_stdin);
    // Must come before the output is opened: O_TRUNC would empty the input before a byte of it had
    // been read. Standard output is checked too, since the shell may have redirected it to the
    // input file, as with "a >> a".
    if (output_is_stdout ? same_file(in_fd, STDOUT_FILENO, nullptr) : same_file(in_fd, -1, output_path.c_str())) {
        std::fprintf(stderr, "vornlzw: %s: %s is both input and output\n", verb, f.input_name.c_str());
        return kExitUsage;
    }
    const int out_fd = output_is_stdout
                           ? STDOUT_FILENO
                           : ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out_fd < 0) {
        std::fprintf(stderr, "vornlzw: %s: cannot create %s: %s\n", verb, f.output_name.c_str(),
                     std::strerror(errno));
        return kExitIo;
    }
    f.sink = std::make_unique<FdSink>(out_fd, f.output_name, !output_is_stdout);

    // Asked of the descriptor rather than the path, so a regular file redirected to standard input
    // also gets a size. Pipes and terminals leave it at 0.
    struct stat input_stat {};
    if (fstat(in_fd, &input_stat) == 0 && S_ISREG(input_stat.st_mode))
        f.input_size = static_cast<std::uint64_t>(input_stat.st_size);
    return kExitOk;
}

// What the messages about a finished run draw on.
struct RunContext {
    // Holds references to the name, report and source, so it must not outlive them. run_codec
    // builds it as a temporary for the one call to report_outcome.
    const char* verb;
    const std::string& input;  // the input's name
    const StreamReport& r;
    bool accepts_truncated;    // --allow-truncated or the tolerant policy
    bool tolerant;             // the tolerant policy
    int bits_per_sample;
    const FdSource& source;
};

// Reports one outcome on standard error and gives its exit status.
struct OutcomeRow {
    Outcome outcome;
    int (*report)(const RunContext&);
};

// The lambdas capture nothing and so convert to plain function pointers. Each returns int{...} to
// make its deduced return type exactly int, which that conversion needs whatever type the exit
// constants have.
constexpr OutcomeRow kOutcomes[] = {
    {Outcome::Complete,
     [](const RunContext& c) {
         if (c.r.trailing > 0)
             std::fprintf(stderr, "vornlzw: %s: %s: warning: %llu bytes after the end code ignored\n", c.verb,
                          c.input.c_str(), ull(c.r.trailing));
         return int{kExitOk};
     }},
    {Outcome::Truncated,
     [](const RunContext& c) {
         // The same message serves as a warning with status 0 or an error with kExitTruncated. In
         // both cases the decoded bytes have been written; only the verdict differs.
         if (c.accepts_truncated) {
             std::fprintf(stderr,
                          "vornlzw: %s: %s: warning: truncated: the LZW data ends without an end code after "
                          "%llu bytes; the %llu bytes decoded are written\n",
                          c.verb, c.input.c_str(), ull(c.r.bytes_in), ull(c.r.bytes_out));
             return int{kExitOk};
         }
         std::fprintf(stderr,
                      "vornlzw: %s: %s: truncated: the LZW data ends without an end code after %llu bytes; "
                      "the %llu bytes decoded are written (--allow-truncated or --tolerant accepts this)\n",
                      c.verb, c.input.c_str(), ull(c.r.bytes_in), ull(c.r.bytes_out));
         return int{kExitTruncated};
     }},
    {Outcome::BadData,
     [](const RunContext& c) {
         // The hint is added only where another run could do better: not if the policy was already
         // tolerant, and not for an undefined code, which the tolerant policy refuses as well.
         const bool tolerable = !c.tolerant && c.r.bad_kind != BadDataKind::InvalidCode;
         const char* why = c.r.bad_kind == BadDataKind::NoClearCodeFirst ? "the data does not begin with a clear code"
                           : c.r.bad_kind == BadDataKind::TableFull
                               ? "the code table is full and the code is not a clear code"
                               : "the code is not defined by the code table";
         std::fprintf(stderr,
                      "vornlzw: %s: %s: invalid LZW data at input offset %llu (bit %llu): %s; "
                      "the %llu bytes decoded before it are written%s\n",
                      c.verb, c.input.c_str(), ull(c.r.bad_offset), ull(c.r.bad_bit), why, ull(c.r.bytes_out),
                      tolerable ? " (--tolerant accepts this)" : "");
         return int{kExitBadData};
     }},
    {Outcome::BadSample,
     [](const RunContext& c) {
         // bad_offset appears twice because offsets start at 0: a bad byte at offset 10 has
         // exactly ten bytes, 0 to 9, before it.
         std::fprintf(stderr,
                      "vornlzw: %s: %s: input offset %llu: the byte 0x%02x is not a %d-bit sample; "
                      "the %llu bytes before it are encoded and the stream is ended there\n",
                      c.verb, c.input.c_str(), ull(c.r.bad_offset), static_cast<unsigned>(c.r.bad_byte),
                      c.bits_per_sample, ull(c.r.bad_offset));
         return int{kExitBadData};
     }},
    {Outcome::ReadError,
     [](const RunContext& c) {
         std::fprintf(stderr, "vornlzw: %s: %s\n", c.verb, c.source.error().c_str());
         return int{kExitIo};
     }},
    // Reported with the closing of the output, which follows every outcome.
    {Outcome::WriteError, [](const RunContext&) { return int{kExitOk}; }},
    {Outcome::NoMemory,
     [](const RunContext& c) {
         std::fprintf(stderr, "vornlzw: %s: out of memory\n", c.verb);
         return int{kExitNoMemory};
     }},
    {Outcome::Unsupported,
     [](const RunContext& c) {
         std::fprintf(stderr, "vornlzw: %s: the library has no codec for these settings\n", c.verb);
         return int{kExitUsage};
     }},
};

// The warnings about what the tolerant policy accepted, whatever the outcome.
void report_accepted(const RunContext& c) {
    // These counts can accompany any outcome, so they are reported separately and do not affect
    // the exit status. A stream can be decoded past a missing clear code and still turn out
    // truncated.
    if (c.r.missing_clear)
        std::fprintf(stderr,
                     "vornlzw: %s: %s: warning: the LZW data does not begin with a clear code; "
                     "decoded as if it did\n",
                     c.verb, c.input.c_str());
    if (c.r.frozen_codes > 0)
        std::fprintf(stderr,
                     "vornlzw: %s: %s: warning: %llu codes follow a full code table without a clear code; "
                     "decoded with the table unchanged\n",
                     c.verb, c.input.c_str(), ull(c.r.frozen_codes));
    if (c.r.partial_row > 0)
        std::fprintf(stderr,
                     "vornlzw: %s: %s: warning: the data ends inside a row; its last %llu bytes are passed on "
                     "without the predictor\n",
                     c.verb, c.input.c_str(), ull(c.r.partial_row));
}

// The outcome's message and exit status, from kOutcomes.
int report_outcome(const RunContext& c) {
    report_accepted(c);
    // The first row with a matching outcome decides. An outcome without a row would end silently
    // with kExitOk, so a new Outcome value needs its own row in kOutcomes.
    for (const OutcomeRow& row : kOutcomes)
        if (row.outcome == c.r.outcome) return row.report(c);
    return kExitOk;
}

// --stats: sizes, ratio and speed of the run.
void report_stats(const char* verb, bool encode, const StreamReport& r, double seconds) {
    // raw is the uncompressed side and packed the LZW side in both directions, so encoding and
    // decoding the same data give comparable figures. Encoding 1000 bytes to 400 gives 2.50:1;
    // decoding 405 bytes, 5 of them trailing, to 1000 also gives 1000 / (405 - 5) = 2.50:1.
    const std::uint64_t raw = encode ? r.bytes_in : r.bytes_out;
    const std::uint64_t packed = encode ? r.bytes_out : r.bytes_in - r.trailing;
    // Empty data or an unmeasurably short run would divide by zero; both figures are shown as 0
    // instead.
    const double ratio = packed > 0 ? static_cast<double>(raw) / static_cast<double>(packed) : 0.0;
    const double speed = seconds > 0 ? static_cast<double>(raw) / seconds / 1e6 : 0.0;
    std::fprintf(stderr, "vornlzw: %s: %llu bytes in, %llu bytes out, ratio %.2f:1, %.3f s, %.1f MB/s%s", verb,
                 ull(r.bytes_in), ull(r.bytes_out), ratio, seconds, speed,
                 r.outcome == Outcome::Truncated ? " (truncated)" : "");
    if (!encode && r.trailing > 0) std::fprintf(stderr, ", %llu bytes after the end code", ull(r.trailing));
    if (r.frozen_codes > 0) std::fprintf(stderr, ", %llu codes with a full table", ull(r.frozen_codes));
    std::fputc('\n', stderr);
}

// encode and decode: the settings, the files, the run, the report.
int run_codec(int argc, char** argv, bool encode) {
    Options opt;
    opt.encode = encode;
    const char* verb = encode ? "encode" : "decode";
    vornlzw::Settings settings;
    std::optional<RowLayout> rows;
    std::string error = parse_options(argc, argv, opt);
    // Skipped when parsing failed, so the first error is the one shown and settings_for never sees
    // half-parsed options.
    if (error.empty()) error = settings_for(opt, settings, rows);
    if (!error.empty()) {
        std::fprintf(stderr, "vornlzw: %s: %s\n%s(vornlzw --help for more)\n", verb, error.c_str(), kUsage);
        return kExitUsage;
    }
    Files files;
    // open_files has already printed its message, so the status is passed on without another one.
    if (const int status = open_files(opt, verb, files); status != kExitOk) return status;

    ProgressLine progress(opt.stats && isatty(STDERR_FILENO), verb, files.input_size);
    const auto start = Clock::now();
    // Captures progress by reference, so progress must stay alive until the stream call below has
    // returned.
    const ProgressFn report_progress = [&](std::uint64_t in, std::uint64_t out) { progress.update(in, out); };
    // GIF readers commonly accept what the tolerant policy accepts; TIFF
    // strips are held to the format unless asked otherwise.
    const vornlzw::Policy policy =
        opt.policy.value_or(settings.dialect == vornlzw::Dialect::Gif && !rows ? vornlzw::Policy::Tolerant
                                                                                : vornlzw::Policy::Strict);
    const bool tolerant = policy == vornlzw::Policy::Tolerant;
    // A null pointer tells the stream functions that there is no separate row predictor; otherwise
    // it points into rows, which lives until the end of this function.
    const RowLayout* row_layout = rows ? &*rows : nullptr;
    const StreamReport r =
        encode ? encode_stream(settings, *files.source, *files.sink, opt.window, report_progress, row_layout)
               : decode_stream(settings, *files.source, *files.sink, opt.window, report_progress, policy, row_layout);
    // Measured before the output is closed, so the time spent in close() does not count in the
    // speed.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Has to precede any other message, which would otherwise be appended to the progress line.
    progress.clear();
    // Closed by hand and not left to the destructor, because close() can fail and that result is
    // needed for the exit status.
    const bool closed = files.sink->close();

    int status = report_outcome(
        {verb, files.input_name, r, tolerant || opt.allow_truncated, tolerant, settings.bits_per_sample, *files.source});
    // An output failure overrides the outcome's own status: truncated data whose output also fails
    // to close gives kExitIo, not kExitTruncated. This is also where Outcome::WriteError gets its
    // message and status, since its row in kOutcomes prints nothing and returns kExitOk.
    if (!closed || r.outcome == Outcome::WriteError) {
        std::fprintf(stderr, "vornlzw: %s: %s\n", verb, files.sink->error().c_str());
        status = kExitIo;
    }
    // Printed for failed runs too, with whatever counts the report holds by then.
    if (opt.stats) report_stats(verb, encode, r, seconds);
    return status;
}

}  // namespace
}  // namespace vornlzw_tool

int main(int argc, char** argv) {
    using namespace vornlzw_tool;
    // An absent argument and an empty one both give an empty command, which is reported at the end
    // as missing.
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "encode" || command == "decode") return run_codec(argc, argv, command == "encode");
#ifdef VORNLZW_TOOL_CONTAINERS
    // The commands get the whole argument vector, with argv[1] still the command word. Without
    // VORNLZW_TOOL_CONTAINERS these names fall through to the unknown-command message.
    if (command == "gif-frames") return vornlzw_containers::RunGifFrames(argc, argv);
    if (command == "tiff-strips") return vornlzw_containers::RunTiffStrips(argc, argv);
    if (command == "tiff-compress") return vornlzw_containers::RunTiffCompress(argc, argv);
#endif
    if (command == "demo") {
        if (argc > 2) {
            std::fprintf(stderr, "vornlzw: demo takes no arguments\n%s", kUsage);
            return kExitUsage;
        }
        return run_demo();
    }
    if (command == "-h" || command == "--help" || command == "help") {
        // Requested help goes to standard output, so it can be piped to a pager; usage shown
        // because of an error goes to standard error and leaves standard output to the data.
        std::fputs(kUsage, stdout);
#ifdef VORNLZW_TOOL_CONTAINERS
        std::printf("       %s\n       %s\n       %s\n", vornlzw_containers::kGifFramesUsage,
                    vornlzw_containers::kTiffStripsUsage, vornlzw_containers::kTiffCompressUsage);
#endif
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("vornlzw %s\n", VORNLZW_VERSION_STRING);
        return kExitOk;
    }
    if (command.empty())
        std::fprintf(stderr, "vornlzw: missing command\n%s(vornlzw --help for more)\n", kUsage);
    else
        std::fprintf(stderr, "vornlzw: unknown command %s\n%s(vornlzw --help for more)\n",
                     quoted(command).c_str(), kUsage);
    // Reached only when no command matched, after one of the two messages above.
    return kExitUsage;
}
