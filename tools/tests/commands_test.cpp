// commands_test.cpp - the gif-frames, tiff-strips and tiff-compress
// commands run as the tool runs them (whole argument vector, files in a
// temporary directory): the files they write, their messages and exit
// statuses for usage errors, malformed input and unwritable output, the
// same error for every number of threads; and the TIFF compressor's refusal
// of a classic file past its size limit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "container_commands.h"
#include "tiff_compress.h"
#include "vornlzw_containers/tiff_reader.h"
#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/pam_writer.h"
#include "test_files.h"

namespace container_tests {
namespace {

using vornlzw_containers::RunGifFrames;
using vornlzw_containers::RunTiffCompress;
using vornlzw_containers::RunTiffStrips;

// The result of one command run. The tests below expect status 0 for success, 1 for malformed
// input, 2 for a usage error and 4 for a file that cannot be read or written.
struct CommandRun {
    int status;
    std::string out, err;
};

// Takes the arguments by value because argv needs writable char pointers: they point into these
// strings, which must stay unchanged until the command returns. The argument count leaves out the
// closing null pointer, as it does for main.
CommandRun Call(int (*command)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    CommandRun r;
    r.status = command(static_cast<int>(args.size()), argv.data());
    // The capture works on the file descriptor, so text still in the stdio buffer has to be
    // flushed before the captured output is read back.
    std::fflush(stdout);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// True for whatever stat finds at the path, a directory included; a stat that fails for some other
// reason also counts as not there.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The expected file contents for a frame, made with the library's own WritePam. Comparing with it
// shows that the command wrote the right frame unchanged; it does not test the PAM format
// independently.
Bytes Pam(const vornlzw_containers::GifFrame& f) {
    Bytes out;
    vornlzw_containers::WritePam(f, [&out](std::span<const uint8_t> d) {
        out.insert(out.end(), d.begin(), d.end());
        return true;
    });
    return out;
}

TEST(GifFramesCommand, WritesOnePamPerFrame) {
    GifLayout layout;
    layout.width = 9;
    layout.height = 8;
    layout.globalColours = 16;
    // The number of indices has to match the frame's size: 9 x 8 = 72 here and 4 x 3 = 12 for the
    // next frame. The second frame sits at 2,1 and brings its own table of 4 colours with
    // transparent index 1, which the --list line further down spells out.
    layout.frames.push_back({0, 0, 9, 8, true, 0, -1, SeededValues(72, 16, 1)});
    layout.frames.push_back({2, 1, 4, 3, false, 4, 1, SeededValues(12, 4, 2)});
    const std::string input = TempPath("anim.gif");
    WriteBytes(input, WriteGif(layout));

    std::vector<vornlzw_containers::GifFrame> frames;
    // The frames are read through the library as the reference for the command's files. The empty
    // status returned by the callback means no error; an engaged status from ReadGif would fail
    // the assertion.
    ASSERT_FALSE(vornlzw_containers::ReadGif(ReadBytes(input), {}, [&frames](const auto&, auto& f) {
        frames.push_back(f);
        return vornlzw_containers::ReadStatus{};
    }));
    // Has to stop the test on a mismatch, since frames[1] is used below.
    ASSERT_EQ(frames.size(), 2u);

    // With a prefix, and with the default: the input path without ".gif".
    const std::string prefix = TempPath("out");
    const std::string base = input.substr(0, input.size() - 4);
    // Pairs an argument vector with the path stem its output files should start with, so both
    // naming rules go through the same checks.
    for (const auto& [args, stem] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"vornlzw", "gif-frames", input, "--out-prefix", prefix}, prefix},
             {{"vornlzw", "gif-frames", input}, base}}) {
        const CommandRun r = Call(RunGifFrames, args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t i = 0; i < frames.size(); ++i) {
            // The number in a file name has three digits: frame 1 gives "-001.pam". The fixed
            // "-00" is enough while the index stays below 10.
            const std::string path = stem + "-00" + std::to_string(i) + ".pam";
            EXPECT_EQ(ReadBytes(path), Pam(frames[i])) << path;
            EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
            // Removing the files also prepares the --list check below, which expects no file at
            // the same prefix.
            std::remove(path.c_str());
        }
    }
    const Bytes second = Pam(frames[1]);
    // Frame 1 has a transparent index, so its PAM must carry an alpha channel.
    EXPECT_NE(std::string(second.begin(), second.end()).find("TUPLTYPE RGB_ALPHA"), std::string::npos);

    // --list writes nothing.
    const CommandRun list = Call(RunGifFrames, {"vornlzw", "gif-frames", "--list", input, "--out-prefix", prefix});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("frame 1: 4x3 at 2,1, 4 colours (local table), transparent index 1"), std::string::npos)
        << list.out;
    EXPECT_FALSE(Exists(prefix + "-000.pam"));
    std::remove(input.c_str());
}

TEST(GifFramesCommand, TolerantByDefaultIndicesAndComposite) {
    GifLayout layout;
    layout.width = 9;
    layout.height = 8;
    layout.globalColours = 16;
    layout.frames.push_back({0, 0, 9, 8, false, 0, -1, SeededValues(72, 16, 1)});
    layout.frames.push_back({2, 1, 4, 3, false, 4, 1, SeededValues(12, 4, 2)});
    const Bytes file = WriteGif(layout);
    const std::string input = TempPath("frames.gif");
    const std::string prefix = TempPath("frames");
    WriteBytes(input, file);

    // --indices: the indices giflib was given, as a PGM.
    CommandRun r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--indices", "--out-prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected PGM is the header for 9 x 8 with maximum 255, then one byte per pixel holding
    // the colour index itself and not a colour.
    Bytes want = {'P', '5', '\n', '9', ' ', '8', '\n', '2', '5', '5', '\n'};
    const Bytes first = SeededValues(72, 16, 1);
    want.insert(want.end(), first.begin(), first.end());
    EXPECT_EQ(ReadBytes(prefix + "-000.pgm"), want);
    EXPECT_TRUE(Exists(prefix + "-001.pgm"));

    // --composite: the screen's size after every frame.
    r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--composite", "--out-prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes second = ReadBytes(prefix + "-001.pam");
    const std::string header = "P7\nWIDTH 9\nHEIGHT 8\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // Frame 1 alone is 4 x 3, but the composite has the size of the whole screen: 9 x 8 pixels of
    // 4 bytes, 288 bytes after the header.
    ASSERT_EQ(second.size(), header.size() + 9 * 8 * 4);
    EXPECT_EQ(std::string(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(header.size())), header);

    // The file cut inside the second frame's data: tolerant (the default)
    // writes both frames and warns; --strict keeps the first and fails.
    const Bytes cut(file.begin(), file.end() - 6);
    WriteBytes(input, cut);
    // The --composite run used these same names. Without the removal its files would satisfy the
    // check for frame 1 after the tolerant run.
    for (const char* ext : {"-000.pam", "-001.pam"}) std::remove((prefix + ext).c_str());
    r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--out-prefix", prefix});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: frame 1: the file ends after"), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(prefix + "-001.pam"));
    // Removed again so that its absence after the --strict run shows that this run did not write
    // it.
    std::remove((prefix + "-001.pam").c_str());
    r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--strict", "--out-prefix", prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Exists(prefix + "-000.pam"));
    EXPECT_FALSE(Exists(prefix + "-001.pam"));

    // Contradictory options are usage errors with status 2, even though the input file exists.
    r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--composite", "--indices"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("choose one of --composite and --indices"), std::string::npos) << r.err;
    r = Call(RunGifFrames, {"vornlzw", "gif-frames", input, "--strict", "--tolerant"});
    EXPECT_EQ(r.status, 2);
    for (const char* ext : {"-000.pam", "-001.pam", "-000.pgm", "-001.pgm"}) std::remove((prefix + ext).c_str());
    std::remove(input.c_str());
}

TEST(TiffStripsCommand, WritesTheRawSamples) {
    TiffLayout layout;
    layout.width = 14;
    layout.height = 9;
    layout.samplesPerPixel = 3;
    layout.predictor = 2;
    // Nine rows in strips of 2 make 5 strips, the last with a single row, so the short final strip
    // is covered as well.
    layout.rowsPerStrip = 2;
    layout.samples = SeededValues(14 * 9 * 3, 256, 3);
    const std::string input = TempPath("image.tif");
    const std::string output = TempPath("image.raw");
    WriteBytes(input, WriteTiff({layout}));
    const CommandRun r = Call(RunTiffStrips, {"vornlzw", "tiff-strips", input, "-o", output});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is the original samples, 14 x 9 x 3 = 378 bytes, with the horizontal differencing
    // undone and no header added.
    EXPECT_EQ(ReadBytes(output), layout.samples);
    EXPECT_NE(r.out.find("image 0: 14x9, 3 x 8-bit unsigned samples, little-endian, predictor 2 (horizontal differencing), 5 strips, 378 bytes"), std::string::npos)
        << r.out;
    std::remove(input.c_str());
    std::remove(output.c_str());
}

TEST(ContainerCommands, UsageErrors) {
    // One faulty command line: the command to call, its whole argument vector and a part of the
    // message it must print.
    struct Case {
        int (*command)(int, char**);
        std::vector<std::string> args;
        const char* error;
    };
    // The test creates none of the files named here. Status 2 instead of the I/O status 4
    // therefore means that the arguments are rejected before a file is opened.
    const Case cases[] = {
        {RunGifFrames, {"vornlzw", "gif-frames"}, "missing input FILE"},
        {RunGifFrames, {"vornlzw", "gif-frames", "a.gif", "b.gif"}, "unexpected argument 'b.gif'"},
        {RunGifFrames, {"vornlzw", "gif-frames", "a.gif", "--out-prefix"}, "--out-prefix needs a value"},
        {RunGifFrames, {"vornlzw", "gif-frames", "--frobnicate", "a.gif"}, "unknown option '--frobnicate'"},
        {RunTiffStrips, {"vornlzw", "tiff-strips", "a.tif"}, "missing -o OUT"},
        {RunTiffStrips, {"vornlzw", "tiff-strips", "-o", "x.raw"}, "missing input FILE"},
        {RunTiffStrips, {"vornlzw", "tiff-strips", "a.tif", "-o"}, "-o needs a value"},
        {RunTiffStrips, {"vornlzw", "tiff-strips", "a.tif", "-o", "x", "--threads", "2x"}, "--threads needs a number"},
        {RunTiffCompress, {"vornlzw", "tiff-compress", "a.tif"}, "missing IN or OUT"},
        {RunTiffCompress, {"vornlzw", "tiff-compress", "a.tif", "b.tif", "c.tif"}, "unexpected argument 'c.tif'"},
        {RunTiffCompress, {"vornlzw", "tiff-compress", "a.tif", "b.tif", "--rows-per-strip", "0"},
         "--rows-per-strip needs a number of rows above 0"},
        {RunTiffCompress, {"vornlzw", "tiff-compress", "a.tif", "b.tif", "--tile", "256"}, "--tile needs WxH"},
    };
    for (const Case& c : cases) {
        // The last argument labels a failure, so the argument lists must not be empty.
        SCOPED_TRACE(c.args.back());
        const CommandRun r = Call(c.command, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: vornlzw"), std::string::npos) << r.err;
    }
    // Help is answered with status 0 on standard output although no input file is given and the
    // command name is just "x".
    for (auto command : {RunGifFrames, RunTiffStrips, RunTiffCompress}) {
        const CommandRun help = Call(command, {"vornlzw", "x", "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    }
}

TEST(ContainerCommands, BadInputNamesFileAndOffset) {
    const std::string gif = TempPath("broken.gif");
    // The stream is built for a minimum code size of 2, but the file declares 9, which is what
    // must be rejected.
    Bytes g = WrapGif(2, 2, 9, LiteralGifStream(2, {0, 1, 2, 3}));
    WriteBytes(gif, g);
    const std::string prefix = TempPath("broken");
    const CommandRun rg = Call(RunGifFrames, {"vornlzw", "gif-frames", gif, "--out-prefix", prefix});
    EXPECT_EQ(rg.status, 1);
    // Offset 791 is the code size byte: 13 bytes of header and screen descriptor, 768 of a
    // 256-colour table and 10 of image descriptor come before it.
    EXPECT_NE(rg.err.find(gif + ": offset 791: frame 0: invalid LZW minimum code size 9"), std::string::npos) << rg.err;
    EXPECT_FALSE(Exists(prefix + "-000.pam"));

    // A strip that ends early: the output file is not left behind.
    HandTiff t;
    // The strip decodes to 3 bytes where the image needs 8, giving the "3 of 8 bytes" in the
    // message below.
    t.strip = LiteralTiffStrip({1, 2, 3});
    const std::string tif = TempPath("broken.tif");
    const std::string raw = TempPath("broken.raw");
    WriteBytes(tif, t.Build());
    const CommandRun rt = Call(RunTiffStrips, {"vornlzw", "tiff-strips", tif, "-o", raw});
    EXPECT_EQ(rt.status, 1);
    EXPECT_NE(rt.err.find(tif + ": offset "), std::string::npos) << rt.err;
    EXPECT_NE(rt.err.find("image 0, strip 0: the end code comes after 3 of 8 bytes"), std::string::npos) << rt.err;
    EXPECT_FALSE(Exists(raw));

    // Missing input, unwritable output: I/O errors.
    const CommandRun missing = Call(RunTiffStrips, {"vornlzw", "tiff-strips", TempPath("nothing.tif"), "-o", raw});
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("nothing.tif"), std::string::npos) << missing.err;
    // The strip now holds all 8 bytes, so the missing output directory is the one thing left to
    // fail.
    t.strip = LiteralTiffStrip({1, 2, 3, 4, 5, 6, 7, 8});
    WriteBytes(tif, t.Build());
    const CommandRun unwritable = Call(RunTiffStrips, {"vornlzw", "tiff-strips", tif, "-o", TempPath("no/such/dir.raw")});
    EXPECT_EQ(unwritable.status, 4);
    // Likewise a GIF whose declared code size matches its stream, so that the run gets as far as
    // opening the first output file.
    WriteBytes(gif, WrapGif(2, 2, 2, LiteralGifStream(2, {0, 1, 2, 3}), 255, 2));
    const CommandRun noDir = Call(RunGifFrames, {"vornlzw", "gif-frames", gif, "--out-prefix", TempPath("no/such/dir")});
    EXPECT_EQ(noDir.status, 4);
    // The message names the complete file name with frame number and extension, not just the
    // prefix the user gave.
    EXPECT_NE(noDir.err.find("no/such/dir-000.pam"), std::string::npos) << noDir.err;
    std::remove(gif.c_str());
    std::remove(tif.c_str());
}

// A TIFF of many strips, two of them broken (no leading clear code): with
// any number of threads both commands stop at the first broken strip in
// file order, with the message one thread gives, and leave no output.
TEST(TiffCommandsOnThreads, FirstBrokenStripInFileOrderIsReported) {
    TiffLayout layout;
    layout.width = 40;
    layout.height = 64;
    layout.samplesPerPixel = 3;
    layout.predictor = 2;
    layout.rowsPerStrip = 2;
    layout.samples = SeededValues(40 * 64 * 3, 256, 11);
    Bytes file = WriteTiff({layout});
    std::vector<vornlzw_containers::TiffPage> pages;
    ASSERT_FALSE(vornlzw_containers::ParseTiff(file, {}, false, pages));
    // 64 rows in strips of 2 make 32 strips, enough for several workers to be busy at once and for
    // strips 9 and 20 to exist.
    ASSERT_EQ(pages[0].chunks.size(), 32u);
    // TIFF LZW codes start at 9 bits, high bit first, and a strip opens with clear code 256. Two
    // zero bytes turn that first code into 0. Overwriting in place keeps the parsed offsets valid.
    for (const size_t broken : {9u, 20u}) {
        const auto at = static_cast<size_t>(pages[0].chunks[broken].offset);
        file[at] = 0x00;
        file[at + 1] = 0x00;
    }
    const std::string input = TempPath("broken-strips.tif");
    const std::string output = TempPath("broken-strips.out");
    WriteBytes(input, file);
    // Another thread may reach strip 20 before strip 9 has been reported. The results are taken in
    // strip order and the first failure stops the run, so strip 9 has to be the one named.
    for (auto command : {RunTiffStrips, RunTiffCompress}) {
        std::string first;
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string(command == RunTiffStrips ? "tiff-strips" : "tiff-compress") + " --threads " +
                         threads);
            const CommandRun r =
                command == RunTiffStrips
                    ? Call(command, {"vornlzw", "tiff-strips", input, "-o", output, "--threads", threads})
                    : Call(command, {"vornlzw", "tiff-compress", input, output, "--threads", threads});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("image 0, strip 9: the LZW data does not start with a clear code"),
                      std::string::npos)
                << r.err;
            // The single-threaded run comes first and sets the message that the runs with 3 and 8
            // threads must repeat exactly.
            if (first.empty()) first = r.err;
            EXPECT_EQ(r.err, first);
            EXPECT_FALSE(Exists(output));
        }
    }
    std::remove(input.c_str());
}

// The copy in memory, through the compressor itself.
struct MemoryCopy {
    Bytes bytes;
    vornlzw_containers::TiffOutput Output() {
        return {[this](std::span<const uint8_t> d) {
                    bytes.insert(bytes.end(), d.begin(), d.end());
                    return true;
                },
                [this](uint64_t offset, std::span<const uint8_t> d) {
                    // Overwrites bytes that were appended earlier and does not grow the vector:
                    // the range from offset on must already have been written.
                    std::copy(d.begin(), d.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                    return true;
                }};
    }
};

// Every image's decoded samples, one after the other.
Bytes DecodedImages(const Bytes& file) {
    std::vector<vornlzw_containers::TiffPage> pages;
    vornlzw_containers::TiffLimits limits;
    limits.allowUncompressed = true;
    EXPECT_FALSE(vornlzw_containers::ParseTiff(file, limits, true, pages));
    Bytes out;
    for (const auto& page : pages)
        EXPECT_FALSE(vornlzw_containers::DecodeTiffPage(file, page, [&out](std::span<const uint8_t> d) {
            out.insert(out.end(), d.begin(), d.end());
            return true;
        }));
    return out;
}

// A classic TIFF is refused once it would pass its size limit (lowered
// here from 4 GiB), and the refusal says how to write it; a BigTIFF is
// not limited, and reads back to the same samples.
TEST(TiffCompress, ClassicFileSizeLimit) {
    // Two unlike images: three 8-bit samples per pixel in 6 strips of 8 rows, and uncompressed
    // 16-bit samples, which take 64 x 48 x 2 = 6144 bytes.
    TiffLayout a, b;
    a.width = b.width = 64;
    a.height = b.height = 48;
    a.rowsPerStrip = 8;
    a.samplesPerPixel = 3;
    a.samples = SeededValues(64 * 48 * 3, 256, 21);
    b.compression = COMPRESSION_NONE;
    b.bitsPerSample = 16;
    b.samples = SeededValues(64 * 48 * 2, 256, 22);
    const Bytes file = WriteTiff({a, b});
    const Bytes samples = DecodedImages(file);

    vornlzw_tool::TiffCompressOptions options;
    options.threads = 3;
    MemoryCopy unlimited;
    ASSERT_FALSE(vornlzw_tool::CompressTiff(file, options, unlimited.Output()));
    EXPECT_EQ(DecodedImages(unlimited.bytes), samples);
    // The size of a copy made under the default limit gives the exact boundary for the cases
    // below.
    const uint64_t size = unlimited.bytes.size();

    struct Case {
        uint64_t limit;
        bool bigTiff;
        bool refused;
    };
    // A limit equal to the file's size passes and one byte less is refused, so the limit is
    // inclusive. A third of the size makes the refusal come earlier, and the BigTIFF passes with a
    // limit far below its size.
    for (const Case c : {Case{size, false, false}, Case{size - 1, false, true}, Case{size / 3, false, true},
                         Case{100, true, false}}) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.bigTiff ? ", BigTIFF" : ""));
        options.classicLimit = c.limit;
        options.bigTiff = c.bigTiff;
        MemoryCopy copy;
        const vornlzw_containers::ReadStatus e = vornlzw_tool::CompressTiff(file, options, copy.Output());
        ASSERT_EQ(bool(e), c.refused);
        if (e) {
            // The writer supplies the first part of this text; CompressPage adds the hint in
            // brackets when the writer reports that its limit was reached.
            EXPECT_NE(e->message.find("more than a classic TIFF can address: a BigTIFF is needed (write one with "
                                      "--bigtiff)"),
                      std::string::npos)
                << e->message;
            // Even a refused copy must not have grown past the limit before the error came.
            EXPECT_LE(copy.bytes.size(), c.limit);
        } else {
            EXPECT_EQ(DecodedImages(copy.bytes), samples);
            // Bytes 2 and 3 of a TIFF header hold the version, 42 for classic and 43 for BigTIFF.
            // The file is little-endian, so byte 2 is the low one.
            EXPECT_EQ(copy.bytes[2], c.bigTiff ? 43 : 42);
        }
    }
}

// A little-endian IFD of `entries` (tag, type, count, the value bytes) at
// `at`, values longer than 4 bytes right after it; appended to `file`.
using RawField = vornlzw_containers::TiffField;
// An IFD takes 2 bytes for the count, 12 per entry and 4 for the next offset. With three entries
// the long values start 42 bytes after it. Offsets count from the start of `file`, so the caller
// aligns the end of the file first.
void AppendIfd(Bytes& file, const std::vector<RawField>& entries) {
    const auto put = [&file](uint64_t v, int bytes) {
        // Least significant byte first: put(300, 2) appends 0x2C, 0x01.
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint64_t at = file.size();
    uint64_t values = at + 2 + 12 * entries.size() + 4;
    Bytes outOfLine;
    put(entries.size(), 2);
    for (const RawField& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // A value of up to 4 bytes sits in the entry itself, filled up with zeros; a longer one
        // leaves its offset there and is queued to follow the IFD.
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            file.insert(file.end(), v.begin(), v.end());
        } else {
            put(values + outOfLine.size(), 4);
            outOfLine.insert(outOfLine.end(), e.value.begin(), e.value.end());
        }
    }
    // A next offset of zero ends the chain, since these IFDs are reached through a tag alone.
    put(0, 4);
    file.insert(file.end(), outOfLine.begin(), outOfLine.end());
}

// The fields of the IFD that `tag` of `fields` points at.
std::vector<RawField> PointedFields(const Bytes& file, const vornlzw_containers::TiffPage& page,
                                    const std::vector<RawField>& fields, uint16_t tag) {
    // Stays empty when the tag is absent, which callers notice by checking the size.
    std::vector<RawField> inner;
    for (const RawField& f : fields)
        if (f.tag == tag) {
            uint64_t at = 0;
            // Puts the little-endian offset together from its last byte down: 10 02 00 00 (hex)
            // gives 0x210. The loop also fits the 8-byte offsets of a BigTIFF.
            for (size_t i = f.value.size(); i-- > 0;) at = at << 8 | f.value[i];
            EXPECT_FALSE(vornlzw_containers::ReadTiffFields(file, page, at, inner));
        }
    return inner;
}

// The Exif IFD and the Interoperability IFD inside it are copied, their
// values (inline and out of line) byte for byte, and pointed at anew;
// FreeOffsets is left out with a warning.
TEST(TiffCompress, CopiesExifAndInteroperabilityIfds) {
    HandTiff t;
    t.strip = LiteralTiffStrip({1, 2, 3, 4, 5, 6, 7, 8});
    // The Exif pointer starts as 0 because its target is not known yet. The first build shows how
    // long the file is, and the second puts that length in as the offset; the entry's size is the
    // same, so the length does not change.
    t.extra = {{34665, 4, 1, 0}, {288, 4, 1, 8}};
    Bytes file = t.Build();
    // IFDs start on even offsets: an odd length grows by one byte, an even one stays. The rebuild
    // below drops this padding, so it is applied again there.
    file.resize(file.size() + (file.size() & 1));
    t.extra[0].value = static_cast<uint32_t>(file.size());
    file = t.Build();
    file.resize(file.size() + (file.size() & 1));
    const std::vector<RawField> exif = {
        {33434, 5, 1, {1, 0, 0, 0, 100, 0, 0, 0}},                                    // ExposureTime 1/100
        {36867, 2, 20, Bytes{'2', '0', '2', '6', ':', '1', '2', ':', '3', '1', ' ', '2', '3', ':', '5', '9',
                             ':', '5', '9', 0}},                                       // DateTimeOriginal
        {40965, 4, 1, {0, 0, 0, 0}},                                                   // Interoperability IFD
    };
    const std::vector<RawField> interop = {{1, 2, 4, {'R', '9', '8', 0}}};
    const size_t exifAt = file.size();
    AppendIfd(file, exif);
    file.resize(file.size() + (file.size() & 1));
    const auto interopAt = static_cast<uint32_t>(file.size());
    AppendIfd(file, interop);
    // Fills in the Interoperability pointer now that its target is placed. The value of the third
    // entry lies 2 + 2 x 12 + 8 = 34 bytes into the Exif IFD, after the count, two entries and its
    // own tag, type and count.
    for (int i = 0; i < 4; ++i) file[exifAt + 2 + 2 * 12 + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(interopAt >> (8 * i));

    std::vector<std::string> warnings;
    vornlzw_tool::TiffCompressOptions options;
    options.warn = [&warnings](const std::string& w) { warnings.push_back(w); };
    MemoryCopy copy;
    ASSERT_FALSE(vornlzw_tool::CompressTiff(file, options, copy.Output()));
    // Exactly one warning: leaving out FreeOffsets is reported, while copying the two nested IFDs
    // is not.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("tag 288 points at other data in the file and is not copied"), std::string::npos);

    vornlzw_containers::TiffLimits limits;
    std::vector<vornlzw_containers::TiffPage> pages;
    ASSERT_FALSE(vornlzw_containers::ParseTiff(copy.bytes, limits, false, pages));
    std::vector<RawField> fields;
    ASSERT_FALSE(vornlzw_containers::ReadTiffFields(copy.bytes, pages[0], fields));
    for (const RawField& f : fields) EXPECT_NE(f.tag, 288);
    const std::vector<RawField> copiedExif = PointedFields(copy.bytes, pages[0], fields, 34665);
    ASSERT_EQ(copiedExif.size(), 3u);
    // Covers the exposure time and the date, both stored out of line. The third field is a pointer
    // and gets a new value in the copy, so it is followed below instead of compared.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(copiedExif[i].tag, exif[i].tag);
        EXPECT_EQ(copiedExif[i].value, exif[i].value);
    }
    EXPECT_EQ(copiedExif[2].type, 13);  // an IFD offset
    const std::vector<RawField> copiedInterop = PointedFields(copy.bytes, pages[0], copiedExif, 40965);
    ASSERT_EQ(copiedInterop.size(), 1u);
    EXPECT_EQ(copiedInterop[0].value, interop[0].value);
    EXPECT_EQ(DecodedImages(copy.bytes), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// The images of each IFD in file order as libtiff reads them (strips
// decoded with TIFFReadEncodedStrip), the SubIFDs of each after it.
std::vector<Bytes> LibtiffImages(const std::string& path) {
    std::vector<Bytes> images;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return images;
    const auto readStrips = [&] {
        Bytes image;
        Bytes strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size()));
            EXPECT_GT(n, 0);
            // The last strip may be shorter than the buffer, so just the n decoded bytes are kept.
            // A failed read returns -1, which the maximum turns into an empty range.
            image.insert(image.end(), strip.begin(), strip.begin() + std::max<tmsize_t>(n, 0));
        }
        images.push_back(image);
    };
    do {
        readStrips();
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) == 1) {
            // The offsets array belongs to libtiff and does not outlast a change of directory, so
            // it is copied before the first SubIFD is visited.
            const std::vector<uint64_t> subs(offsets, offsets + count);
            const tdir_t main = TIFFCurrentDirectory(tif);
            for (const uint64_t sub : subs) {
                EXPECT_EQ(TIFFSetSubDirectory(tif, sub), 1);
                readStrips();
            }
            // TIFFReadDirectory goes on from the current directory. Without the return to the main
            // one it would follow the SubIFD's own next offset and miss the rest of the chain.
            TIFFSetDirectory(tif, main);
        }
    } while (TIFFReadDirectory(tif) == 1);
    TIFFClose(tif);
    return images;
}

// SubIFDs (here a half-size copy of each of two images, written by
// libtiff) are compressed like the images of the chain and pointed at
// anew; libtiff reads the same samples from the copy.
TEST(TiffCompressCommand, CompressesSubIfdImages) {
    const std::string input = TempPath("subifd.tif");
    const std::string output = TempPath("subifd-lzw.tif");
    TIFF* tif = TIFFOpen(input.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (uint32_t image = 0; image < 2; ++image)
        for (const uint32_t size : {32u, 16u}) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, size);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, size);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            // The main images are stored uncompressed and the small ones as LZW, so both kinds of
            // source chunk go through the compressor.
            TIFFSetField(tif, TIFFTAG_COMPRESSION, size == 32 ? COMPRESSION_NONE : COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
            if (size == 32) {
                // The value does not matter: libtiff replaces it with the real offset when the
                // SubIFD is written.
                uint64_t placeholder = 0;
                TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &placeholder);
            } else {
                TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
            }
            // The seeds 32, 16, 132 and 116 differ, so a copy that swapped two images or pointed
            // at the wrong SubIFD would not compare equal.
            const Bytes row = SeededValues(size, 256, image * 100 + size);
            for (uint32_t y = 0; y < size; ++y) {
                Bytes r = row;
                // Adds the row number, wrapping at 256, so that rows differ from one another and
                // misplaced rows are noticed.
                for (uint8_t& b : r) b = static_cast<uint8_t>(b + y);
                ASSERT_EQ(TIFFWriteScanline(tif, r.data(), y, 0), 1);
            }
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        }
    TIFFClose(tif);
    const std::vector<Bytes> want = LibtiffImages(input);
    ASSERT_EQ(want.size(), 4u);

    const CommandRun r = Call(RunTiffCompress, {"vornlzw", "tiff-compress", input, output, "--threads", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 16 rows at 8 per strip make 2 strips. Predictor 2 is the automatic choice for 8-bit integer
    // samples, although the source sets no predictor.
    EXPECT_NE(r.out.find("image 0, SubIFD: 16x16, 2 strips, predictor 2"), std::string::npos) << r.out;
    EXPECT_EQ(LibtiffImages(output), want);
    std::remove(input.c_str());
    std::remove(output.c_str());
}

}  // namespace
}  // namespace container_tests
