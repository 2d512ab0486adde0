// vornlzw_bench.cpp - vornlzw side by side with libtiff, giflib, Wuffs (when
// built with it) and memcpy on
// one corpus in one process: per image, codec and direction the median and
// best MB/s of several runs, the compressed size and our speed as a ratio to
// the fastest peer; then the same work on 1, 2, 4 and all cores at once, and
// the cost against input size; a summary against the targets (decode 1.5x,
// encode 2x the faster peer, 4 KiB windows at most 10 % dearer), also as
// Markdown (--markdown) and, with every row, as JSON (--json).  The samples
// of an image's cases are taken in rounds.  Every decode is checked against
// the original bytes, every encoder's stream is read back by a peer and by
// our decoder, and every timed encode must repeat it byte for byte; any
// mismatch ends the program with exit code 1.
//
//   vornlzw_bench [--runs N] [--min-ms MS] [--json FILE] [--data DIR]
//                 [--markdown FILE] [--only NAME[,NAME...]] [--no-threads] [--no-sizes]
//                 [--smoke]
//
// Unit: MB/s is 10^6 image bytes per second, where an image has
// width x height x samples bytes, one byte per 8-bit sample or pixel.  Rows
// whose data is packed (our 4-, 2- and 1-bit GIF dialects) are counted in the
// same unpacked image bytes, so every row of an image is measured against the
// same amount of picture.
#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "ours.h"
#include "peers.h"
#include "ours_cpp.h"
#ifdef VORNLZW_BENCH_WUFFS
#include "wuffs_peer.h"
#endif
#include "table.h"  // the work-area sizes, recorded with every run

#ifndef VORNLZW_BENCH_DATA_DIR
// A relative path, so the photographs are looked for below the directory the program is started
// from. A build can define the macro with its own path, and --data replaces either at run time
// through Options::dataDir.
#define VORNLZW_BENCH_DATA_DIR "bench/data"
#endif
#ifndef VORNLZW_BENCH_BUILD_TYPE
// The text goes into the console heading, the Markdown header and the JSON machine record; it has
// no influence on what is measured.
#define VORNLZW_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using bench::Image;
using Bytes = std::vector<uint8_t>;

// The defaults describe a full run. Parse fills this in, and --smoke then overrides runs and
// minSampleSeconds. An empty json or markdown path means that the report is not written.
struct Options {
    int runs = 7;
    double minSampleSeconds = 0.02;
    std::string json;
    std::string markdown;
    std::string dataDir = VORNLZW_BENCH_DATA_DIR;
    // Exact image names, with no patterns. An empty list keeps the whole corpus, and a name that
    // matches no image is ignored without an error.
    std::vector<std::string> only;
    bool threads = true;
    bool sizes = true;
    bool smoke = false;
};

// Taken from steady_clock, so a change of the system time cannot make an interval negative. The
// value has no meaning by itself; use differences. RunParallel subtracts a reading made on one
// thread from one made on another, which works because the threads read the same clock.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// On the main thread the exception travels to main and becomes exit code 1. Inside RunParallel a
// worker catches it and stores its text, because an exception that leaves a thread function would
// terminate the process.
[[noreturn]] void Mismatch(const std::string& what) { throw std::runtime_error("MISMATCH: " + what); }

// Lengths are compared first, and since Mismatch does not return, the byte comparison runs only
// when both buffers hold wantLen bytes. A decoder that stops early is therefore reported by its
// length, not by the poison pattern left behind it.
void Expect(const std::string& what, const uint8_t* got, size_t gotLen, const uint8_t* want, size_t wantLen) {
    if (gotLen != wantLen) Mismatch(what + ": " + std::to_string(gotLen) + " bytes instead of " + std::to_string(wantLen));
    // The test of wantLen keeps memcmp away from the data pointer of an empty vector, which may be
    // null.
    if (wantLen && std::memcmp(got, want, wantLen) != 0) {
        // The search has no bound of its own: memcmp has just found a difference within wantLen
        // bytes, so the loop must stop before the end. Using it without that comparison in front
        // would read past equal buffers.
        size_t i = 0;
        while (got[i] == want[i]) i++;
        Mismatch(what + ": first difference at byte " + std::to_string(i));
    }
}

// ------------------------------------------------------------ measurement
struct Stats {
    // Times are kept as seconds per call, so smaller is better and best is the minimum of the
    // samples. Row turns them into speeds by division.
    double median = 0;  // seconds per call
    double best = 0;
    int reps = 1;       // calls per sample
};

// `run` does one call and returns the seconds of its timed part; `check`
// verifies the result of the call made last; `poison` fills the output
// buffers with a pattern no codec gives here, so that a call which leaves
// them alone cannot pass on what an earlier one wrote.

// One poisoned, checked call that warms up and tells how many calls make a
// sample of at least minSeconds.
int Calibrate(const std::function<double()>& run, const std::function<void()>& check, const std::function<void()>& poison,
              double minSeconds) {
    // The poison is written before the call and outside the seconds that run returns. This is also
    // the first check of the case, so a broken codec ends the program here, before samples are
    // collected.
    poison();
    const double first = run();
    check();
    // With a minimum of 0.02 s and a first call of 0.003 s the quotient is 6.67, so 7 calls make a
    // sample. The floor of 1e-7 prevents a division by zero when the clock shows no progress; 0.02
    // / 1e-7 is 200000, which the clamp cuts to 100000. A minimum of 0, as in a smoke run, gives 0
    // and is raised to 1 call.
    return std::clamp(static_cast<int>(std::ceil(minSeconds / std::max(first, 1e-7))), 1, 100000);
}

// One sample: `reps` calls on freshly poisoned buffers, the last one
// checked; returns the mean seconds per call.
double Sample(const std::function<double()>& run, const std::function<void()>& check, const std::function<void()>& poison, int reps) {
    poison();
    double sum = 0;
    // Adds up what the calls report instead of timing the loop from outside, so work that a case
    // does around its timed part, such as restoring a scratch copy, stays out of the result.
    for (int r = 0; r < reps; r++) sum += run();
    check();
    return sum / reps;
}

// Takes the vector by value because it sorts it; the caller's samples keep their order. It must
// hold at least one sample, since front() is read without a test; Parse ensures this by raising
// --runs to 1 or more.
Stats Summarise(std::vector<double> v, int reps) {
    std::sort(v.begin(), v.end());
    Stats st;
    st.reps = reps;
    st.best = v.front();
    // With an odd count the middle element is the median: 7 samples give index 3. With an even
    // count the two middle ones are averaged: 1, 2, 3, 10 give 0.5 * (2 + 3) = 2.5.
    st.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    return st;
}

// The result of one Case after measuring. Rows are compared when image, group and dir agree. The
// memcpy row sets neither ours nor peer, so it is printed for reference but enters no ratio and no
// summary line.
struct Row {
    std::string image, group, codec, dir;
    bool ours = false, peer = false;
    double bytes = 0;        // image bytes per call
    size_t compressed = 0;   // code stream bytes (all strips), without container framing
    Stats st;
    // NAN stands for "no ratio": PrintImage leaves the column blank and Num writes null. Peer rows
    // keep it.
    double ratio = NAN;      // ours: median MB/s over the fastest peer's in the group
    uint64_t digest = 0;     // ours, encode: FNV-1a of the stream (0: none), to compare builds
    // Example: 1048576 image bytes with a median of 0.002 s per call give 1.048576 / 0.002 = 524.3
    // MB/s. The unpacked image size is used even if the codec handled packed samples.
    double mbs() const { return bytes / 1e6 / st.median; }
    double bestMbs() const { return bytes / 1e6 / st.best; }
};

// One thing to measure, with its callables. They refer to the buffers of the image's ImageWork,
// which the cases share, so check has to follow the run of its own case before another case runs,
// and the ImageWork must outlive the Case. The members are filled by position in the braced lists
// below; a new member changes those lists.
struct Case {
    std::string group, codec, dir;
    bool ours = false, peer = false;
    size_t compressed = 0;
    std::function<double()> run;
    std::function<void()> check;
    std::function<uint64_t()> digest = {};  // ours, encode: digest of the stream of the last run
};

// FNV-1a, 64 bits: a fingerprint of our encoder's output, so that a run
// after an optimisation shows whether the streams stayed byte-identical.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
    // The two constants are the standard offset basis and prime of 64-bit FNV-1a. The product
    // wraps modulo 2^64 by the rules of unsigned arithmetic, as the hash requires. An input of
    // zero bytes returns the basis.
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Takes the callable as a template parameter, not as std::function, so no indirect call is added
// between the two clock readings. If f throws, no time is returned and the exception goes on to
// the caller.
template <class F>
double Timed(F&& f) {
    const double t0 = Now();
    f();
    return Now() - t0;
}

// ------------------------------------------------------------ our availability
struct OursAvailable {
    // Both start as false and are set by ProbeOurs. A false flag makes AddTiffCases, AddGifCases
    // and ScalingJobs leave out the matching cases and cross-checks, so that a placeholder is not
    // reported as a mismatch.
    bool decoder = false, encoder = false;
};

// The library's entry points may still be placeholders that return LZW_OK and
// do nothing; the benchmark then measures the peers alone.
OursAvailable ProbeOurs() {
    OursAvailable a;
    Bytes in(4096), out(16384);
    // Data that repeats with slow changes: i * 7 gives a ramp modulo 256, and i >> 5 alters it
    // every 32 bytes. At i = 32 the value is 224 ^ 1 = 225.
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    // The braces zero the whole block before Init sees it. The decoder probe below uses a block of
    // its own, so nothing carries over from the encoder.
    VornLzwBlock b{};
    if (VornLzwEncodeInit(&b, LZW_MODE_TIFF) == LZW_OK) {
        VornLzwEncodeInitInputData(&b, static_cast<int32_t>(in.size()), in.data());
        VornLzwEncodeInitOutputData(&b, static_cast<int32_t>(out.size()), out.data());
        // Any status other than LZW_OK counts as a sign of a real encoder, as a placeholder
        // returns LZW_OK. The output is not looked at here; AddTiffCases and AddGifCases verify it
        // by reading the streams back. Done is called only after an Init that succeeded.
        a.encoder = VornLzwEncode(&b) != LZW_OK;
        VornLzwEncodeDone(&b);
    }
    VornLzwBlock d{};
    if (VornLzwDecodeInit(&d, LZW_MODE_TIFF) == LZW_OK) {
        // In bits: 100000000 followed by 100000001, then six zero bits of padding, which regroup
        // as 10000000 01000000 01000000. The stream is complete but yields no bytes, so the probe
        // depends on nothing but the status.
        const uint8_t clearThenEnd[] = {0x80, 0x40, 0x40};  // 256, 257 at 9 bits, MSB first
        VornLzwDecodeInitInputData(&d, 3, clearThenEnd);
        VornLzwDecodeInitOutputData(&d, static_cast<int32_t>(out.size()), out.data());
        a.decoder = VornLzwDecode(&d) != LZW_OK;
        VornLzwDecodeDone(&d);
    }
    return a;
}

// ------------------------------------------------------------ the cases of one image
struct ImageWork {
    // The buffers of one image, shared by its cases to keep memory use independent of their
    // number. The cases hold references into this object, so RunImage declares it before the
    // vector of cases, which makes it the last of the two to be destroyed.
    const Image* img = nullptr;
    Bytes scratch;  // for peers that may change their input
    // The slack lets a decoder that produces too much run on for a while, so that Expect can
    // report the wrong length.
    Bytes out;      // decoded output (with slack)
    Bytes enc;      // encoded output
    std::vector<size_t> sizes;
    // Held through unique_ptr so that the Bytes objects keep their address when this vector grows.
    // Lambdas capture references to them, and a plain vector of Bytes would leave those dangling
    // after a reallocation.
    std::vector<std::unique_ptr<Bytes>> keep;  // inputs the cases refer to
    // Takes ownership and returns a reference that stays valid as long as the ImageWork. A result
    // that a case refers to must pass through here, because the locals of the Add functions are
    // gone when the case runs.
    const Bytes& Keep(Bytes b) {
        keep.push_back(std::make_unique<Bytes>(std::move(b)));
        return *keep.back();
    }
};

// Adds the cases of one TIFF group; RunImage calls it for the four combinations of predictor and
// strips. It first lets libtiff encode the image and verifies that file, so the decoders are timed
// on identical compressed data. For our encoder it builds a reference stream, verifies it with
// libtiff and our decoder, and only then adds the timed encodes that must reproduce it.
void AddTiffCases(ImageWork& w, std::vector<Case>& cases, const OursAvailable& av, bool predictor, bool strips) {
    const Image& img = *w.img;
    bench::TiffLayout L;
    L.width = img.width;
    L.height = img.height;
    L.channels = img.channels;
    L.predictor = predictor;
    L.rowsPerStrip = strips ? bench::RowsForStripBytes(L, 8192) : 0;
    // Calculated from the rows actually chosen, because a strip holds whole rows and can miss 8192
    // bytes. With rows of 3000 bytes, for instance, no number of rows gives exactly 8192. With one
    // strip it is the size of the image.
    const size_t stripBytes = static_cast<size_t>(L.stripRows()) * L.rowBytes();
    const std::string tag = std::string(predictor ? "tiff pred2" : "tiff") + (strips ? " 8K strips" : " 1 strip");

    // libtiff's file and its strips: the same compressed input for every decoder.
    double unused = 0;
    // This assignment also gives scratch its size. The encode case below copies img.bytes() bytes
    // into it with memcpy and relies on that.
    w.scratch = img.pixels;
    const Bytes& file = w.Keep(bench::TiffEncode(L, w.scratch.data(), &unused));
    // Shared ownership, because several lambdas use the strips after this function has returned
    // and copying them into each would multiply the memory.
    auto rawStrips = std::make_shared<std::vector<Bytes>>(bench::TiffRawStrips(file));
    size_t libtiffSize = 0;
    for (const auto& s : *rawStrips) libtiffSize += s.size();
    bench::TiffDecode(file, w.out.data(), img.bytes(), &unused);
    Expect(img.name + " " + tag + " libtiff round trip", w.out.data(), img.bytes(), img.pixels.data(), img.bytes());

    // Makes the check for one decode case. The tag and the name are captured by value, being
    // locals; got is a bare pointer whose owner is the shared_ptr captured by the run lambda of
    // the same Case, so both must stay together in it.
    const auto checkOut = [&w, &img, tag](const std::string& who, const size_t* got) {
        return [&w, &img, tag, who, got] {
            Expect(img.name + " " + tag + " " + who, w.out.data(), *got, img.pixels.data(), img.bytes());
        };
    };
    // One counter serves the decode cases of this group. That is sound because Calibrate and
    // Sample call check right after the runs of the same case, before another case can overwrite
    // it.
    auto got = std::make_shared<size_t>(0);

    cases.push_back({tag, "libtiff", "decode", false, true, libtiffSize,
                     [&w, &file, &img, got] {
                         // The seconds come from TiffDecode itself, which times the strip calls
                         // and leaves out opening the file. It returns no length, so the expected
                         // one is stored and the comparison rests on the bytes, with the poison
                         // exposing parts that were not written.
                         double s = 0;
                         bench::TiffDecode(file, w.out.data(), img.bytes(), &s);
                         *got = img.bytes();
                         return s;
                     },
                     checkOut("libtiff decode", got.get())});
    {
        // With the predictor this row is listed but not marked as a peer: our encoder has no row
        // in those groups that it could be compared with. The check is empty because the round
        // trip above has already verified libtiff's output.
        cases.push_back({tag, "libtiff", "encode", false, !predictor, libtiffSize,
                         [&w, &img, L] {
                             // Restores the pixels before each call, since the encoder may change
                             // them in place; a second call would otherwise compress already
                             // differenced data. The copy lies outside the seconds reported in s.
                             std::memcpy(w.scratch.data(), img.pixels.data(), img.bytes());
                             double s = 0;
                             bench::TiffEncode(L, w.scratch.data(), &s);
                             return s;
                         },
                         [] {}});
    }

    if (av.decoder) {
        const bench::OurSettings s = predictor ? bench::TiffDiffSettings(img.width, img.channels) : bench::TiffSettings();
        const size_t cap = w.out.size();
        if (!strips) {
            // The same stream is decoded through the largest windows and through 4096-byte ones.
            // SummaryLines pairs the two rows to work out what streaming costs, and finds them by
            // the names chosen here, so the prefixes must stay the same in both places.
            for (size_t win : {bench::kWholeWindow, size_t{4096}}) {
                const std::string name = win == 4096 ? "ours 4K win" : "ours whole";
                cases.push_back({tag, name, "decode", true, false, libtiffSize,
                                 [&w, rawStrips, s, cap, win, got] {
                                     // This branch runs with one strip per image, so the first raw
                                     // strip is the entire stream.
                                     const Bytes& in = (*rawStrips)[0];
                                     return Timed([&] { *got = bench::OursDecode(s, in.data(), in.size(), w.out.data(), cap, win, win); });
                                 },
                                 checkOut(name + " decode", got.get())});
            }
        } else {
            cases.push_back({tag, "ours strips", "decode", true, false, libtiffSize,
                             [&w, rawStrips, s, cap, stripBytes, got] {
                                 return Timed([&] { *got = bench::OursDecodeStrips(s, *rawStrips, w.out.data(), cap, stripBytes); });
                             },
                             checkOut("ours strips decode", got.get())});
        }
    }

    // The encodes are compared in the groups without predictor, where both encoders receive the
    // raw pixels.
    if (av.encoder && !predictor) {  // our encoder does no differencing: compare encodes of raw bytes only
        const bench::OurSettings s = bench::TiffSettings();
        // One stream of ours, read back by libtiff and by our decoder.
        std::vector<Bytes> ourStrips;
        if (!strips) {
            const size_t n = bench::OursEncode(s, img.pixels.data(), img.bytes(), w.enc.data(), w.enc.size(),
                                               bench::kWholeWindow, bench::kWholeWindow);
            // The stream is copied out because the next call reuses w.enc. What follows compares
            // against this copy.
            ourStrips.emplace_back(w.enc.begin(), w.enc.begin() + static_cast<std::ptrdiff_t>(n));
            // The same stream through 4 KiB windows.
            const size_t n4 = bench::OursEncode(s, img.pixels.data(), img.bytes(), w.enc.data(), w.enc.size(), 4096, 4096);
            // The window size may change how often the encoder returns to its caller but not what
            // it writes, so the lengths and the bytes have to agree.
            Expect(img.name + " " + tag + " ours encode in 4K windows", w.enc.data(), n4, ourStrips[0].data(), n);
        } else {
            bench::OursEncodeStrips(s, img.pixels.data(), img.bytes(), stripBytes, w.enc.data(), w.enc.size(), &w.sizes);
            // The strips lie in w.enc without gaps, so a running sum of their lengths finds them:
            // lengths 5000 and 4800 put the second strip at bytes 5000 to 9799.
            size_t pos = 0;
            for (size_t n : w.sizes) {
                ourStrips.emplace_back(w.enc.begin() + static_cast<std::ptrdiff_t>(pos),
                                       w.enc.begin() + static_cast<std::ptrdiff_t>(pos + n));
                pos += n;
            }
        }
        size_t ourSize = 0;
        for (const auto& st : ourStrips) ourSize += st.size();
        // The container is written by libtiff from our raw strips, so this read tests the
        // compressed data against an independent decoder. It happens once, outside the timed
        // cases.
        bench::TiffDecode(bench::TiffFromRawStrips(L, ourStrips), w.out.data(), img.bytes(), &unused);
        Expect(img.name + " " + tag + " ours encode, read by libtiff", w.out.data(), img.bytes(), img.pixels.data(), img.bytes());
        if (av.decoder) {
            // Works for both layouts: without strips the list has one element and stripBytes is
            // the size of the whole image.
            const size_t back = bench::OursDecodeStrips(s, ourStrips, w.out.data(), w.out.size(), stripBytes);
            Expect(img.name + " " + tag + " ours encode, read by ours", w.out.data(), back, img.pixels.data(), img.bytes());
        }
        // Every timed run must give the same bytes as the stream checked above.
        Bytes joined;
        // Joined in order, the strips match the layout OursEncodeStrips leaves in w.enc, which
        // allows one comparison to cover the single stream and the strips alike.
        for (const auto& st : ourStrips) joined.insert(joined.end(), st.begin(), st.end());
        const Bytes& ref = w.Keep(std::move(joined));
        // Length of the stream written by the latest timed call. It is shared by the encode cases
        // of this group under the same rule as got: a case is checked before the next one runs.
        auto last = std::make_shared<size_t>(0);
        const std::string what = img.name + " " + tag;
        // Compares the length as well as the bytes with the reference, so a timed run that
        // produced a shorter or longer stream fails too.
        const auto checkSize = [&w, &ref, what, last](const std::string& who) {
            return [&w, &ref, what, last, who] { Expect(what + " " + who + " (stream of the last run)", w.enc.data(), *last, ref.data(), ref.size()); };
        };
        const auto digest = [&w, last] { return Fnv1a(w.enc.data(), *last); };
        if (!strips) {
            for (size_t win : {bench::kWholeWindow, size_t{4096}}) {
                const std::string name = win == 4096 ? "ours 4K win" : "ours whole";
                cases.push_back({tag, name, "encode", true, false, ourSize,
                                 [&w, &img, s, win, last] {
                                     return Timed([&] {
                                         *last = bench::OursEncode(s, img.pixels.data(), img.bytes(), w.enc.data(), w.enc.size(), win, win);
                                     });
                                 },
                                 checkSize(name + " encode"), digest});
            }
        } else {
            cases.push_back({tag, "ours strips", "encode", true, false, ourSize,
                             [&w, &img, s, stripBytes, last] {
                                 return Timed([&] {
                                     *last = bench::OursEncodeStrips(s, img.pixels.data(), img.bytes(), stripBytes, w.enc.data(),
                                                                     w.enc.size(), &w.sizes);
                                 });
                             },
                             checkSize("ours strips encode"), digest});
        }
    }
}

// GIF at minimum code size cs (8, 4 or 2); ours with `bits` bits per sample
// (cs, or 1 for a bilevel image at cs 2).
void AddGifCases(ImageWork& w, std::vector<Case>& cases, const OursAvailable& av, int cs, bool withOneBit) {
    // The GIF counterpart of AddTiffCases for one minimum code size. The decoders read the stream
    // giflib wrote, giflib from the file and the others from the bare codes. For our codec it goes
    // through one or two sample sizes, checks decodes against the packed samples or the plain
    // pixels, and has giflib read our streams before they are timed.
    const Image& img = *w.img;
    const std::string tag = "gif cs" + std::to_string(cs);
    double unused = 0;
    w.scratch = img.pixels;
    const Bytes& file = w.Keep(bench::GifEncode(img.width, img.height, cs, w.scratch.data(), &unused));
    int fileCs = 0;
    const Bytes& stream = w.Keep(bench::GifCodeStream(file, &fileCs));
    // The settings and the group name below assume cs. If giflib chose another size, the decoders
    // would be set up for a different stream, so this is an error and not a measurement.
    if (fileCs != cs) throw std::runtime_error("giflib wrote minimum code size " + std::to_string(fileCs) + ", not " + std::to_string(cs));
    bench::GifDecode(file, w.out.data(), img.bytes(), &unused);
    Expect(img.name + " " + tag + " giflib round trip", w.out.data(), img.bytes(), img.pixels.data(), img.bytes());

    auto got = std::make_shared<size_t>(0);
    cases.push_back({tag, "giflib", "decode", false, true, stream.size(),
                     [&w, &file, &img, got] {
                         double s = 0;
                         bench::GifDecode(file, w.out.data(), img.bytes(), &s);
                         *got = img.bytes();
                         return s;
                     },
                     [&w, &img, tag, got] { Expect(img.name + " " + tag + " giflib decode", w.out.data(), *got, img.pixels.data(), img.bytes()); }});
#ifdef VORNLZW_BENCH_WUFFS
    // Wuffs on the bare code stream, one byte per pixel, like ours.
    cases.push_back({tag, "wuffs", "decode", false, true, stream.size(),
                     [&w, &stream, cs, got] {
                         long n = 0;
                         // A negative result means failure. It is turned into a length of 0, so
                         // the check reports a wrong length instead of comparing leftovers. The
                         // time is measured around the call here, as the decoder works on the bare
                         // codes and has no file to open.
                         const double s = Timed([&] { n = WuffsPeerGifDecode(stream.data(), stream.size(), cs, w.out.data(), w.out.size()); });
                         *got = n < 0 ? 0 : static_cast<size_t>(n);
                         return s;
                     },
                     [&w, &img, tag, got] { Expect(img.name + " " + tag + " wuffs decode", w.out.data(), *got, img.pixels.data(), img.bytes()); }});
#endif
    cases.push_back({tag, "giflib", "encode", false, true, stream.size(),
                     [&w, &img, cs] {
                         std::memcpy(w.scratch.data(), img.pixels.data(), img.bytes());
                         double s = 0;
                         bench::GifEncode(img.width, img.height, cs, w.scratch.data(), &s);
                         return s;
                     },
                     [] {}});

    // Code size 8 gives the list 8, and code size 2 with a bilevel image gives 2, 1. The 1-bit
    // variant decodes the same stream as the 2-bit one but packs eight pixels into a byte.
    std::vector<int> bitsList = {cs};
    if (withOneBit) bitsList.push_back(1);
    for (int bits : bitsList) {
        // Both branches yield references to objects that outlive this call, the image's own pixels
        // or a kept packed copy, so the lambdas may capture plain by reference.
        const Bytes& plain = bits == 8 ? img.pixels : w.Keep(bench::PackSamples(img, bits));
        const bench::OurSettings s = bench::GifSettings(bits, img.width);
        // Becomes the end of the codec name, for example " 4-bit". SummaryLines cuts it off again
        // and appends it to the group, which gives each sample size a line of its own.
        const std::string suffix = bits == 8 ? "" : " " + std::to_string(bits) + "-bit";
        const std::string what = img.name + " " + tag + " ours" + suffix;
        if (av.decoder) {
            for (size_t win : {bench::kWholeWindow, size_t{4096}}) {
                const std::string name = (win == 4096 ? "ours 4K win" : "ours whole") + suffix;
                cases.push_back({tag, name, "decode", true, false, stream.size(),
                                 [&w, &stream, s, win, got] {
                                     return Timed([&] {
                                         *got = bench::OursDecode(s, stream.data(), stream.size(), w.out.data(), w.out.size(), win, win);
                                     });
                                 },
                                 [&w, &plain, what, name, got] { Expect(what + " " + name + " decode", w.out.data(), *got, plain.data(), plain.size()); }});
                // The whole window comes first in the list, so leaving the loop here skips the 4
                // KiB row for this variant.
                if (bits == 1) break;  // the 1-bit variant: whole windows only
            }
            // The same stream with one index per byte (LZW_GIF_UNPACKED), the
            // output Wuffs writes too.
            if (bits < 8) {
                // The flag is combined with the sample size in one argument. The row width is 0
                // because it serves packed rows, and here a pixel takes a full byte. The result is
                // therefore compared with img.pixels and not with plain.
                const bench::OurSettings u = bench::GifSettings(LZW_GIF_UNPACKED | bits, 0);
                const std::string uSuffix = " unpacked" + suffix;
                for (size_t win : {bench::kWholeWindow, size_t{4096}}) {
                    const std::string name = (win == 4096 ? "ours 4K win" : "ours whole") + uSuffix;
                    cases.push_back({tag, name, "decode", true, false, stream.size(),
                                     [&w, &stream, u, win, got] {
                                         return Timed([&] {
                                             *got = bench::OursDecode(u, stream.data(), stream.size(), w.out.data(), w.out.size(), win, win);
                                         });
                                     },
                                     [&w, &img, what, name, got] {
                                         Expect(what + " " + name + " decode", w.out.data(), *got, img.pixels.data(), img.bytes());
                                     }});
                }
            }
            // The C++ one-shot decode under both policies: what the tolerant
            // policy costs on a valid stream (it inspects only rare results).
            if (bits == 8) {
                // These names start with none of the prefixes SummaryLines looks for, so the rows
                // appear in the table and the JSON results but not in the summary.
                for (const bool tolerant : {false, true}) {
                    const std::string name = tolerant ? "ours C++ tolerant" : "ours C++ strict";
                    // This interface returns its own vector, so w.out and its poison play no part.
                    // A refused stream leaves the vector empty, and the check then fails on the
                    // length.
                    auto decoded = std::make_shared<Bytes>();
                    cases.push_back({tag, name, "decode", true, false, stream.size(),
                                     [&stream, tolerant, decoded] {
                                         return Timed([&] { bench::OursCppDecodeGif8(stream.data(), stream.size(), tolerant, *decoded); });
                                     },
                                     [&plain, what, name, decoded] {
                                         Expect(what + " " + name + " decode", decoded->data(), decoded->size(), plain.data(), plain.size());
                                     }});
                }
            }
        }
        if (av.encoder) {
            const size_t n = bench::OursEncode(s, plain.data(), plain.size(), w.enc.data(), w.enc.size(), bench::kWholeWindow,
                                               bench::kWholeWindow);
            // A kept copy, because w.enc is overwritten by the next encode and the timed cases
            // compare against this stream later.
            const Bytes& ourStream = w.Keep(Bytes(w.enc.begin(), w.enc.begin() + static_cast<std::ptrdiff_t>(n)));
            const size_t n4 = bench::OursEncode(s, plain.data(), plain.size(), w.enc.data(), w.enc.size(), 4096, 4096);
            Expect(what + " encode in 4K windows", w.enc.data(), n4, ourStream.data(), n);
            // The file receives cs and not bits as its code size: for the 1-bit variant the codes
            // are those of code size 2, and giflib needs that number to read them. It gives back
            // one byte per pixel, hence the comparison with img.pixels.
            bench::GifDecode(bench::GifFromCodeStream(img.width, img.height, cs, ourStream), w.out.data(), img.bytes(), &unused);
            Expect(what + " encode, read by giflib", w.out.data(), img.bytes(), img.pixels.data(), img.bytes());
            if (av.decoder) {
                const size_t back = bench::OursDecode(s, ourStream.data(), n, w.out.data(), w.out.size(), bench::kWholeWindow,
                                                      bench::kWholeWindow);
                Expect(what + " encode, read by ours", w.out.data(), back, plain.data(), plain.size());
            }
            auto last = std::make_shared<size_t>(0);
            for (size_t win : {bench::kWholeWindow, size_t{4096}}) {
                const std::string name = (win == 4096 ? "ours 4K win" : "ours whole") + suffix;
                cases.push_back({tag, name, "encode", true, false, n,
                                 [&w, &plain, s, win, last] {
                                     return Timed([&] {
                                         *last = bench::OursEncode(s, plain.data(), plain.size(), w.enc.data(), w.enc.size(), win, win);
                                     });
                                 },
                                 [&w, &ourStream, last, what, name] {
                                     Expect(what + " " + name + " encode (stream of the last run)", w.enc.data(), *last, ourStream.data(), ourStream.size());
                                 },
                                 [&w, last] { return Fnv1a(w.enc.data(), *last); }});
                if (bits == 1) break;
            }
        }
    }
}

// Builds the cases of one image, calibrates them, takes the samples in rounds and turns them into
// rows with their ratios. The Add functions may throw before anything is timed, as they verify the
// streams while building the cases.
std::vector<Row> RunImage(const Image& img, const OursAvailable& av, const Options& opt) {
    ImageWork w;
    w.img = &img;
    w.out.assign(img.bytes() + 65536, 0);
    // Twice the image plus slack is ample: a code has at most 12 bits and stands for at least one
    // sample, so the worst stream is about 1.5 times the unpacked image, plus the clear and end
    // codes.
    w.enc.assign(img.bytes() * 2 + 65536, 0);
    std::vector<Case> cases;
    for (bool predictor : {false, true})
        for (bool strips : {false, true}) AddTiffCases(w, cases, av, predictor, strips);
    // GIF takes one palette index per pixel, so images with several channels or packed samples get
    // the TIFF and memcpy rows alone.
    if (img.channels == 1 && !img.packed) {
        // A code size is used if the largest value fits: a maximum of 15 gives sizes 8 and 4,
        // while a maximum of 1 gives 8, 4 and 2, the last with the additional 1-bit variant.
        for (int cs : {8, 4, 2})
            if (img.maxValue < (1 << cs)) AddGifCases(w, cases, av, cs, cs == 2 && img.maxValue < 2);
    }
    {
        // Shows how fast this machine can move the image at all, as a yardstick for the decoders.
        // It forms its own group and is neither ours nor a peer.
        auto got = std::make_shared<size_t>(0);
        cases.push_back({"memcpy", "memcpy", "copy", false, false, img.bytes(),
                         [&w, &img, got] {
                             return Timed([&] {
                                 std::memcpy(w.out.data(), img.pixels.data(), img.bytes());
                                 *got = img.bytes();
                             });
                         },
                         [&w, &img, got] { Expect(img.name + " memcpy", w.out.data(), *got, img.pixels.data(), img.bytes()); }});
    }

    // Fills both buffers completely, even for a case that writes one of them. Sample calls it
    // before its first run, so the time it takes is not counted.
    const auto poison = [&w] {
        std::fill(w.out.begin(), w.out.end(), uint8_t{0xA5});
        std::fill(w.enc.begin(), w.enc.end(), uint8_t{0xA5});
    };
    // The samples of all cases are taken in rounds, one sample of each case
    // per round, so that a change in the load of a shared machine falls on
    // every case alike and leaves the ratios of one run comparable.
    std::vector<int> reps;
    // Entry i belongs to case i, as does samples[i] below. The list of cases must not change after
    // this point.
    for (const Case& c : cases) reps.push_back(Calibrate(c.run, c.check, poison, opt.minSampleSeconds));
    std::vector<std::vector<double>> samples(cases.size());
    for (int round = 0; round < opt.runs; round++)
        for (size_t i = 0; i < cases.size(); i++) samples[i].push_back(Sample(cases[i].run, cases[i].check, poison, reps[i]));

    std::vector<Row> rows;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        Row r;
        r.image = img.name;
        r.group = c.group;
        r.codec = c.codec;
        r.dir = c.dir;
        r.ours = c.ours;
        r.peer = c.peer;
        r.bytes = static_cast<double>(img.bytes());
        r.compressed = c.compressed;
        r.st = Summarise(samples[i], reps[i]);
        if (c.digest) r.digest = c.digest();
        rows.push_back(r);
    }
    // Ratios: ours against the fastest peer of the same group and direction.
    for (Row& r : rows) {
        // Compares medians with medians. If a group has no peer in this direction, best stays 0
        // and the ratio keeps its NAN.
        if (!r.ours) continue;
        double best = 0;
        for (const Row& p : rows)
            if (p.peer && p.group == r.group && p.dir == r.dir) best = std::max(best, p.mbs());
        if (best > 0) r.ratio = r.mbs() / best;
    }
    return rows;
}

void PrintImage(const Image& img, const std::vector<Row>& rows) {
    std::printf("\n%s  %dx%dx%d  %zu bytes  (%s)\n", img.name.c_str(), img.width, img.height, img.channels, img.bytes(),
                img.real ? "photograph" : "generated");
    std::printf("  %-20s %-16s %-6s %9s %9s %11s %7s %8s\n", "group", "codec", "dir", "MB/s med", "MB/s best", "compressed",
                "ratio", "vs peer");
    for (const Row& r : rows) {
        // Stays an empty string for rows without a ratio. The ratio column printed beside it is
        // the compression: 1048576 image bytes in a stream of 524288 print as 2.000, and a
        // compressed size of 0 prints 0 instead of dividing.
        char vs[16] = "";
        if (!std::isnan(r.ratio)) std::snprintf(vs, sizeof vs, "%.2fx", r.ratio);
        std::printf("  %-20s %-16s %-6s %9.1f %9.1f %11zu %7.3f %8s\n", r.group.c_str(), r.codec.c_str(), r.dir.c_str(), r.mbs(),
                    r.bestMbs(), r.compressed, r.compressed ? r.bytes / static_cast<double>(r.compressed) : 0.0, vs);
    }
    std::fflush(stdout);
}

// ------------------------------------------------------------ summary
// One line of the summary: one image in one dialect (group, plus the sample
// size of our packed GIF variants), with the fastest peer and our best way
// for each direction.  Speeds are median MB/s; 0 means not measured.
struct Line {
    std::string image, group;
    std::string peer;                     // libtiff or giflib
    double peerDec = 0, oursDec = 0, ours4kDec = 0;
    double peerEnc = 0, oursEnc = 0, ours4kEnc = 0;
    size_t peerSize = 0, oursSize = 0;    // code stream bytes
    // A speed of 0 means not measured, so both sides are tested before dividing. NAN then passes
    // through Fmt as a dash and through Num as null, and PrintSummary leaves it out of its means.
    double decRatio() const { return peerDec > 0 && oursDec > 0 ? oursDec / peerDec : NAN; }
    double encRatio() const { return peerEnc > 0 && oursEnc > 0 ? oursEnc / peerEnc : NAN; }
    // Extra cost of 4 KiB windows against whole buffers (0.05 = 5 % slower).
    double decWinCost() const { return oursDec > 0 && ours4kDec > 0 ? oursDec / ours4kDec - 1 : NAN; }
    // Example: 300 MB/s whole and 280 MB/s in 4 KiB windows give 300 / 280 - 1 = 0.071, so
    // streaming takes 7.1 % more time. The value is negative when the small windows happen to be
    // faster.
    double encWinCost() const { return oursEnc > 0 && ours4kEnc > 0 ? oursEnc / ours4kEnc - 1 : NAN; }
};

// Used for counting and for the headings. Missing a target does not change the exit code; a
// mismatch does.
constexpr double kDecodeTarget = 1.5, kEncodeTarget = 2.0, kWindowCostTarget = 0.10;

// Condenses the rows into one line per image and dialect in two passes. The first creates the
// lines from our rows, the second fills in the peers. A dialect without rows of ours therefore
// gets no line, and a run with neither codec present returns an empty list.
std::vector<Line> SummaryLines(const std::vector<Row>& all) {
    std::vector<Line> lines;
    // Holds positions and not pointers, because lines can reallocate as it grows. For the same
    // reason the reference returned by the helper below is good only until its next call.
    std::map<std::string, size_t> index;
    auto line = [&](const Row& r, const std::string& suffix) -> Line& {
        const std::string key = r.image + "|" + r.group + suffix;
        auto it = index.find(key);
        if (it != index.end()) return lines[it->second];
        index[key] = lines.size();
        lines.push_back(Line{});
        lines.back().image = r.image;
        lines.back().group = r.group + suffix;
        return lines.back();
    };
    // Ours first, so that every peer lands in each of our variants' lines.
    for (const Row& r : all) {
        if (!r.ours) continue;
        std::string way, suffix;
        for (const char* w : {"ours whole", "ours 4K win", "ours strips"})
            if (r.codec.rfind(w, 0) == 0) {
                // Splits a name such as "ours 4K win 4-bit" into the way "ours 4K win" and the
                // suffix " 4-bit". The whole-window row of that variant has the same suffix, so
                // both end up in one line.
                way = w;
                suffix = r.codec.substr(way.size());
            }
        if (way.empty()) continue;  // another way of driving ours (the C++ rows): listed, not summarised
        Line& l = line(r, suffix);
        const bool dec = r.dir == "decode";
        // A strips row takes the place of the whole-window speed. Its group has no 4 KiB row, so
        // the window cost stays NAN there.
        if (way == "ours 4K win") (dec ? l.ours4kDec : l.ours4kEnc) = r.mbs();
        else (dec ? l.oursDec : l.oursEnc) = r.mbs();
        // Taken from encode rows, since a decode row carries the size of the peer's stream it was
        // given.
        if (!dec && way != "ours 4K win") l.oursSize = r.compressed;
    }
    for (const Row& r : all) {
        if (!r.peer) continue;
        for (Line& l : lines) {
            if (l.image != r.image || l.group.rfind(r.group, 0) != 0) continue;
            // A line's group is the peer's group with or without a suffix, so after the common
            // prefix it must end or go on with a space. That way "gif cs2 1-bit" receives the
            // peers of "gif cs2".
            if (l.group.size() > r.group.size() && l.group[r.group.size()] != ' ') continue;  // "gif cs2" is not "gif cs22"
            double& slot = r.dir == "decode" ? l.peerDec : l.peerEnc;
            // The slot begins at 0 and keeps the highest speed, separately for each direction. The
            // name shown is that of the fastest decoder, so the encode speed in the same line may
            // belong to another peer.
            if (r.mbs() > slot) {
                slot = r.mbs();
                if (r.dir == "decode") l.peer = r.codec;  // the fastest decoder (giflib or Wuffs in GIF)
            }
            if (l.peer.empty()) l.peer = r.codec;
            if (r.codec != "wuffs") l.peerSize = r.compressed;
        }
    }
    return lines;
}

// The format must take exactly one double. NAN becomes a dash here, so callers can pass a missing
// value on without testing it.
std::string Fmt(const char* f, double v) {
    if (std::isnan(v)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Prints the summary and, when md is open, writes it as Markdown tables.
void PrintSummary(const std::vector<Line>& lines, std::FILE* md) {
    if (lines.empty()) return;
    struct Acc {
        double logSum = 0;
        int n = 0, met = 0;
        double worst = INFINITY;
        std::string worstImage;
    };
    std::map<std::string, Acc> acc;  // "group|direction"
    // Skips missing values before they reach the logarithm. The ratios that remain are positive,
    // because decRatio and encRatio require both speeds to be above 0. The comparison for met is
    // false for NAN, but such a value has left the function by then.
    auto add = [&](const std::string& key, double v, const std::string& image, bool met) {
        if (std::isnan(v)) return;
        Acc& a = acc[key];
        a.logSum += std::log(v);
        a.n++;
        a.met += met ? 1 : 0;
        if (v < a.worst) {
            a.worst = v;
            a.worstImage = image;
        }
    };
    for (const Line& l : lines) {
        add(l.group + "|decode", l.decRatio(), l.image, l.decRatio() >= kDecodeTarget);
        add(l.group + "|encode", l.encRatio(), l.image, l.encRatio() >= kEncodeTarget);
    }
    std::printf("\nSummary: ours / fastest peer, median MB/s (targets: decode >= %.1fx, encode >= %.1fx)\n", kDecodeTarget, kEncodeTarget);
    std::printf("  %-26s %-6s %8s %8s %-18s %9s\n", "dialect", "dir", "geomean", "worst", "(on)", "target met");
    if (md) {
        std::fprintf(md, "### Against the fastest peer\n\nOurs / the fastest of libtiff, giflib and Wuffs in the dialect, median MB/s, over the images "
                         "(targets: decode %.1f×, encode %.1f×).\n\n", kDecodeTarget, kEncodeTarget);
        std::fprintf(md, "| dialect | direction | geometric mean | worst | on | target met |\n|---|---|---:|---:|---|---:|\n");
    }
    for (const auto& [key, a] : acc) {
        // The key is taken apart at the bar that add's callers put between group and direction.
        // Since the map is sorted by key, decode comes before encode within a dialect.
        const std::string group = key.substr(0, key.find('|')), dir = key.substr(key.find('|') + 1);
        // The geometric mean treats ratios evenly: 1.0 and 4.0 give exp((0 + 1.386) / 2) = 2.0,
        // and turning the ratios upside down gives exactly the inverse.
        const double g = std::exp(a.logSum / a.n);
        std::printf("  %-26s %-6s %7.2fx %7.2fx %-18s %4d of %d\n", group.c_str(), dir.c_str(), g, a.worst, a.worstImage.c_str(), a.met, a.n);
        if (md)
            std::fprintf(md, "| %s | %s | %.2f× | %.2f× | %s | %d of %d |\n", group.c_str(), dir.c_str(), g, a.worst, a.worstImage.c_str(),
                         a.met, a.n);
    }
    // Streaming cost over every line that has both ways.
    double worstCost = -INFINITY, sumCost = 0;
    int nCost = 0, metCost = 0;
    std::string worstCostAt;
    for (const Line& l : lines)
        for (double c : {l.decWinCost(), l.encWinCost()}) {
            if (std::isnan(c)) continue;
            sumCost += c;
            nCost++;
            metCost += c <= kWindowCostTarget ? 1 : 0;
            // The starting value is minus infinity, so the first cost is accepted even if it is
            // negative, which happens when the small windows were faster throughout.
            if (c > worstCost) {
                worstCost = c;
                // Finds the direction by recalculating the decode cost. If decode was not
                // measured, that is NAN, compares unequal and leaves the label at encode.
                worstCostAt = l.image + " " + l.group + (c == l.decWinCost() ? " decode" : " encode");
            }
        }
    if (nCost) {
        std::printf("  4 KiB windows against whole buffers: mean cost %+.1f %%, worst %+.1f %% (%s); within %.0f %%: %d of %d\n",
                    100 * sumCost / nCost, 100 * worstCost, worstCostAt.c_str(), 100 * kWindowCostTarget, metCost, nCost);
        if (md)
            std::fprintf(md, "\nStreaming through 4 KiB windows against whole buffers: mean cost %+.1f %%, worst %+.1f %% (%s); "
                             "within %.0f %%: %d of %d.\n",
                         100 * sumCost / nCost, 100 * worstCost, worstCostAt.c_str(), 100 * kWindowCostTarget, metCost, nCost);
    }

    std::printf("\nPer image (median MB/s; x = ours / peer; win = extra cost of 4 KiB windows):\n");
    std::printf("  %-16s %-22s %-8s %8s %8s %6s %6s | %8s %8s %6s %6s | %9s %9s\n", "image", "dialect", "peer", "peer dec", "ours dec",
                "x", "win", "peer enc", "ours enc", "x", "win", "peer size", "our size");
    if (md)
        std::fprintf(md, "\n### Per image and dialect\n\nMedian MB/s; × = ours / peer; 4K win = extra cost of 4 KiB windows against "
                         "whole buffers; bytes = code stream sizes.\n\n| image | dialect | peer | peer decode | ours decode | × | 4K win | peer encode | ours encode | × | 4K win | "
                         "peer bytes | our bytes |\n|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Line& l : lines) {
        const auto mb = [](double v) { return v > 0 ? Fmt("%.1f", v) : std::string("-"); };
        // Multiplying NAN by 100 leaves it NAN, so a missing cost still prints as a dash. A cost
        // of 0.071 prints as +7%.
        const auto pct = [](double v) { return Fmt("%+.0f%%", 100 * v); };
        const auto sz = [](size_t v) { return v ? std::to_string(v) : std::string("-"); };
        std::printf("  %-16s %-22s %-8s %8s %8s %6s %6s | %8s %8s %6s %6s | %9s %9s\n", l.image.c_str(), l.group.c_str(), l.peer.c_str(),
                    mb(l.peerDec).c_str(), mb(l.oursDec).c_str(), Fmt("%.2f", l.decRatio()).c_str(), pct(l.decWinCost()).c_str(),
                    mb(l.peerEnc).c_str(), mb(l.oursEnc).c_str(), Fmt("%.2f", l.encRatio()).c_str(), pct(l.encWinCost()).c_str(),
                    sz(l.peerSize).c_str(), sz(l.oursSize).c_str());
        if (md)
            std::fprintf(md, "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", l.image.c_str(), l.group.c_str(),
                         l.peer.c_str(), mb(l.peerDec).c_str(), mb(l.oursDec).c_str(), Fmt("%.2f×", l.decRatio()).c_str(),
                         pct(l.decWinCost()).c_str(), mb(l.peerEnc).c_str(), mb(l.oursEnc).c_str(), Fmt("%.2f×", l.encRatio()).c_str(),
                         pct(l.encWinCost()).c_str(), sz(l.peerSize).c_str(), sz(l.oursSize).c_str());
    }
    std::fflush(stdout);
}

// ------------------------------------------------------------ scaling
struct Job {
    std::string name;
    // Unlike a Case, a Job gets its buffers from the caller, so several threads can run the same
    // Job at once. What its lambda captures is shared between them and must only be read.
    std::function<double(Bytes& out, Bytes& enc)> run;  // one call; returns nothing useful but time
    std::function<void(const Bytes& out, const Bytes& enc)> check;
};

struct ScaleRow {
    std::string job;
    int threads = 0;
    double mbs = 0;        // aggregate
    // Equal figures across thread counts mean perfect scaling; a drop shows competition for cache,
    // memory or shared cores.
    double perThread = 0;  // aggregate / threads
};

// The jobs of the scaling runs on one image; `peers` adds libtiff's and
// giflib's (the thread run shows them for comparison, the size run only ours).
std::vector<Job> ScalingJobs(const Image& img, const OursAvailable& av, std::shared_ptr<std::deque<Bytes>> keep, bool peers) {
    // The lambdas built here hold references to img and to elements of keep, so the caller has to
    // keep both alive and in place while the jobs are in use. A deque suits this, as push_back at
    // its end does not move existing elements.
    std::vector<Job> jobs;
    const size_t n = img.bytes();
    const auto checkDecoded = [&img](const std::string& what) {
        return [&img, what](const Bytes& out, const Bytes&) { Expect(img.name + " " + what, out.data(), img.bytes(), img.pixels.data(), img.bytes()); };
    };
    bench::TiffLayout L;
    L.width = img.width;
    L.height = img.height;
    L.channels = img.channels;
    double unused = 0;
    Bytes scratch = img.pixels;
    keep->push_back(bench::TiffEncode(L, scratch.data(), &unused));
    const Bytes& tiffFile = keep->back();
    // The layout leaves rowsPerStrip at 0, so the image is one strip and element 0 is the complete
    // stream.
    keep->push_back(bench::TiffRawStrips(tiffFile)[0]);
    const Bytes& tiffStream = keep->back();
    // Copies the pixels again, since the TIFF encoder may have altered the scratch buffer.
    scratch = img.pixels;
    keep->push_back(bench::GifEncode(img.width, img.height, 8, scratch.data(), &unused));
    const Bytes& gifFile = keep->back();
    int cs = 0;
    keep->push_back(bench::GifCodeStream(gifFile, &cs));
    const Bytes& gifStream = keep->back();

    if (peers) {
    jobs.push_back({"libtiff decode", [&tiffFile, n](Bytes& out, Bytes&) { double s = 0; bench::TiffDecode(tiffFile, out.data(), n, &s); return s; },
                    checkDecoded("libtiff decode")});
    // Uses out as the scratch copy, because img is shared by the threads and the encoder may write
    // to its input. The buffer is larger than the image, so the copy fits.
    jobs.push_back({"libtiff encode", [&img, L](Bytes& out, Bytes&) {
                        std::memcpy(out.data(), img.pixels.data(), img.bytes());
                        double s = 0;
                        bench::TiffEncode(L, out.data(), &s);
                        return s;
                    },
                    [](const Bytes&, const Bytes&) {}});
    jobs.push_back({"giflib decode", [&gifFile, n](Bytes& out, Bytes&) { double s = 0; bench::GifDecode(gifFile, out.data(), n, &s); return s; },
                    checkDecoded("giflib decode")});
    jobs.push_back({"giflib encode", [&img](Bytes& out, Bytes&) {
                        std::memcpy(out.data(), img.pixels.data(), img.bytes());
                        double s = 0;
                        bench::GifEncode(img.width, img.height, 8, out.data(), &s);
                        return s;
                    },
                    [](const Bytes&, const Bytes&) {}});
    }
    if (av.decoder) {
        jobs.push_back({"ours tiff decode", [&tiffStream](Bytes& out, Bytes&) {
                            return Timed([&] { bench::OursDecode(bench::TiffSettings(), tiffStream.data(), tiffStream.size(), out.data(), out.size(), bench::kWholeWindow, bench::kWholeWindow); });
                        },
                        checkDecoded("ours tiff decode")});
        jobs.push_back({"ours gif8 decode", [&gifStream, &img](Bytes& out, Bytes&) {
                            return Timed([&] { bench::OursDecode(bench::GifSettings(8, img.width), gifStream.data(), gifStream.size(), out.data(), out.size(), bench::kWholeWindow, bench::kWholeWindow); });
                        },
                        checkDecoded("ours gif8 decode")});
    }
    if (av.encoder) {
        jobs.push_back({"ours tiff encode", [&img](Bytes&, Bytes& enc) {
                            return Timed([&] { bench::OursEncode(bench::TiffSettings(), img.pixels.data(), img.bytes(), enc.data(), enc.size(), bench::kWholeWindow, bench::kWholeWindow); });
                        },
                        [](const Bytes&, const Bytes&) {}});
        jobs.push_back({"ours gif8 encode", [&img](Bytes&, Bytes& enc) {
                            return Timed([&] { bench::OursEncode(bench::GifSettings(8, img.width), img.pixels.data(), img.bytes(), enc.data(), enc.size(), bench::kWholeWindow, bench::kWholeWindow); });
                        },
                        [](const Bytes&, const Bytes&) {}});
    }
    return jobs;
}

// Runs `job` on `threads` threads at once, each with its own buffers and
// instances, `iters` calls each; returns the wall time from the common start
// to the last thread's end.
double RunParallel(const Job& job, int threads, int iters, size_t bytes) {
    // Two latches: ready counts the workers plus this thread, and go has the single count that
    // releases the workers together.
    std::latch ready(threads + 1), go(1);
    std::vector<std::thread> pool;
    // Sized before the threads start and written by each thread at its own index, so no lock is
    // needed and no element moves.
    std::vector<std::string> errors(static_cast<size_t>(threads));
    double end = 0;
    std::mutex m;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            // Allocated by the worker before it reports ready, so that reserving and zeroing the
            // buffers is not part of the measured time.
            Bytes out(bytes + 65536), enc(bytes * 2 + 65536);
            ready.count_down();
            go.wait();
            try {
                for (int i = 0; i < iters; i++) job.run(out, enc);
            } catch (const std::exception& e) {
                // The exception is kept as text, because leaving the thread function with it would
                // end the process. The thread still records its finishing time and can be joined.
                errors[static_cast<size_t>(t)] = e.what();
            }
            // Read before waiting for the lock and before the check, so neither adds to the wall
            // time. The latest of these readings becomes the end.
            const double finished = Now();
            {
                std::lock_guard<std::mutex> lock(m);
                end = std::max(end, finished);
            }
            try {
                // A failed run is not checked as well, so the first error text is the one that is
                // reported.
                if (errors[static_cast<size_t>(t)].empty()) job.check(out, enc);
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(t)] = e.what();
            }
        });
    }
    // Counts this thread in and waits until the workers have their buffers. The clock is read
    // before go is released, so no thread can start work ahead of the start time.
    ready.arrive_and_wait();
    const double start = Now();
    go.count_down();
    // Joining comes before errors and end are read; it makes the workers' writes visible here, so
    // these reads need no lock.
    for (auto& th : pool) th.join();
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error(job.name + " on " + std::to_string(threads) + " threads: " + e);
    return end - start;
}

// Measures the jobs at the given thread counts. The list must not be empty, and its last entry
// supplies the per-thread column. Each job first runs and is checked once on this thread, which
// also shows how many calls a sample needs.
std::vector<ScaleRow> RunThreadScaling(const Image& img, const OursAvailable& av, const Options& opt, std::vector<int> counts) {
    auto keep = std::make_shared<std::deque<Bytes>>();
    const std::vector<Job> jobs = ScalingJobs(img, av, keep, true);
    std::vector<ScaleRow> rows;
    std::printf("\nThreads: %s (%zu bytes) on 1..%d threads at once, one instance per thread; aggregate MB/s (median of %d)\n",
                img.name.c_str(), img.bytes(), counts.back(), std::max(3, opt.runs / 2));
    std::printf("  %-18s", "job");
    for (int c : counts) std::printf(" %8d thr", c);
    std::printf("   (per-thread MB/s at %d)\n", counts.back());
    for (const Job& job : jobs) {
        Bytes out(img.bytes() + 65536), enc(img.bytes() * 2 + 65536);
        const double one = job.run(out, enc);
        job.check(out, enc);
        // Aims at a quarter of a second per thread: a call of 0.01 s gives 25 calls. A smoke run
        // divides 0 and is raised to 1 call. The thread count does not enter, so the total work
        // grows with the threads.
        const int iters = std::max(1, static_cast<int>(std::ceil((opt.smoke ? 0.0 : 0.25) / std::max(one, 1e-6))));
        std::printf("  %-18s", job.name.c_str());
        double lastPer = 0;
        for (int c : counts) {
            std::vector<double> v;
            for (int s = 0; s < std::max(opt.smoke ? 1 : 3, opt.runs / 2); s++) v.push_back(RunParallel(job, c, iters, img.bytes()));
            std::sort(v.begin(), v.end());
            // Takes the middle sample, or the upper of the two middle ones when the count is even:
            // index 1 of 3, index 2 of 4.
            const double wall = v[v.size() / 2];
            ScaleRow r;
            r.job = job.name;
            r.threads = c;
            // The work of all threads over one wall time: 4 threads with 25 calls on 1048576 bytes
            // are 104.86 MB, and in 0.3 s that makes 349.5 MB/s.
            r.mbs = static_cast<double>(c) * iters * static_cast<double>(img.bytes()) / 1e6 / wall;
            r.perThread = r.mbs / c;
            lastPer = r.perThread;
            rows.push_back(r);
            std::printf(" %12.1f", r.mbs);
            std::fflush(stdout);
        }
        std::printf("   (%.1f)\n", lastPer);
    }
    return rows;
}

struct SizeRow {
    std::string job;
    size_t bytes = 0;
    double mbs = 0;
    // The inverse of the speed, 1000 / mbs: 500 MB/s are 2 ns per byte. A codec whose cost grows
    // in step with the input keeps this figure level over the sizes.
    double nsPerByte = 0;
};

std::vector<SizeRow> RunSizeScaling(const OursAvailable& av, const Options& opt) {
    std::vector<size_t> sizes;
    if (opt.smoke) sizes = {64u << 10};
    else sizes = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20, 64u << 20};
    std::vector<SizeRow> rows;
    std::printf("\nInput size: photo-like gray, 2048 pixels wide; MB/s (median), ns per image byte in brackets\n");
    std::printf("  %-18s", "job");
    for (size_t s : sizes) std::printf(" %17s", (std::to_string(s >> 10) + " KiB").c_str());
    std::printf("\n");
    // Every size's images and buffers are kept, and the samples are taken in
    // rounds over all sizes and jobs, so that a change in the machine's load
    // does not pass for a change with the size.
    struct SizeSet {
        // The jobs of a set refer to this image and to the streams in keep, so a set must not be
        // copied or moved once its jobs exist.
        Image img;
        std::shared_ptr<std::deque<Bytes>> keep = std::make_shared<std::deque<Bytes>>();
        std::vector<Job> jobs;
        Bytes out, enc;
    };
    // A deque, so that adding a set leaves the earlier ones where they are; both the jobs and the
    // slots point into them.
    std::deque<SizeSet> sets;
    for (size_t size : sizes) {
        const int width = 2048;
        SizeSet& set = sets.emplace_back();
        // The set is placed in the deque first and filled there, so the jobs capture the final
        // address of the image. The sizes are multiples of the width: 64 KiB give 32 rows, 64 MiB
        // give 32768.
        set.img = bench::GeneratePhotoGray("photo-gray", width, static_cast<int>(size / width));
        set.jobs = ScalingJobs(set.img, av, set.keep, false);
        set.out.assign(set.img.bytes() + 65536, 0);
        set.enc.assign(set.img.bytes() * 2 + 65536, 0);
        // The peers are left out here, so the list is empty when our codec has neither decoder nor
        // encoder. Returning now also spares the code below from a table without jobs.
        if (set.jobs.empty()) return rows;
    }
    struct Slot {
        // Points to the owner of the image, jobs and buffers. A Slot may move when its vector
        // grows, a SizeSet may not.
        SizeSet* set;
        size_t job;
        std::function<double()> run;
        std::function<void()> check, poison;
        int reps = 1;
        std::vector<double> samples;
    };
    std::vector<Slot> slots;
    for (SizeSet& set : sets)
        for (size_t j = 0; j < set.jobs.size(); j++) {
            // The lambdas copy this pointer, so they stay usable after the loop and after the Slot
            // itself has been moved into the vector.
            SizeSet* p = &set;
            Slot sl{p, j, [p, j] { return p->jobs[j].run(p->out, p->enc); }, [p, j] { p->jobs[j].check(p->out, p->enc); },
                    [p] {
                        std::fill(p->out.begin(), p->out.end(), uint8_t{0xA5});
                        std::fill(p->enc.begin(), p->enc.end(), uint8_t{0xA5});
                    },
                    1, {}};
            sl.reps = Calibrate(sl.run, sl.check, sl.poison, opt.minSampleSeconds);
            slots.push_back(std::move(sl));
        }
    const int samples = opt.smoke ? 1 : std::max(3, opt.runs / 2);
    for (int round = 0; round < samples; round++)
        for (Slot& sl : slots) sl.samples.push_back(Sample(sl.run, sl.check, sl.poison, sl.reps));
    // The sets have the same jobs in the same order, since they were built with the same flags, so
    // a job's index names the same row in each. Slots are visited by rising size, which keeps the
    // cells under their headings.
    std::vector<std::vector<SizeRow>> byJob(sets.front().jobs.size());
    for (const Slot& sl : slots) {
        const Stats st = Summarise(sl.samples, sl.reps);
        SizeRow r;
        r.job = sl.set->jobs[sl.job].name;
        r.bytes = sl.set->img.bytes();
        r.mbs = static_cast<double>(r.bytes) / 1e6 / st.median;
        r.nsPerByte = st.median * 1e9 / static_cast<double>(r.bytes);
        byJob[sl.job].push_back(r);
        rows.push_back(r);
    }
    for (const auto& jr : byJob) {
        std::printf("  %-18s", jr.front().job.c_str());
        for (const SizeRow& r : jr) {
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.1f (%.2f)", r.mbs, r.nsPerByte);
            std::printf(" %17s", cell);
        }
        std::printf("\n");
    }
    return rows;
}

// ------------------------------------------------------------ report
void WriteMarkdownScaling(std::FILE* md, const std::vector<ScaleRow>& scale, const std::vector<SizeRow>& sizes) {
    if (!scale.empty()) {
        std::vector<int> counts;
        for (const ScaleRow& r : scale)
            if (std::find(counts.begin(), counts.end(), r.threads) == counts.end()) counts.push_back(r.threads);
        std::fprintf(md, "\n### Threads\n\nThreads at once, one instance each, aggregate MB/s (photo-gray):\n\n| job |");
        for (int c : counts) std::fprintf(md, " %d |", c);
        std::fprintf(md, " per thread at %d |\n|---|", counts.back());
        // Runs once more than there are thread counts, for the per-thread column at the end.
        for (size_t i = 0; i <= counts.size(); i++) std::fprintf(md, "---:|");
        std::fprintf(md, "\n");
        for (size_t i = 0; i < scale.size(); i += counts.size()) {
            std::fprintf(md, "| %s |", scale[i].job.c_str());
            for (size_t k = 0; k < counts.size() && i + k < scale.size(); k++) std::fprintf(md, " %.0f |", scale[i + k].mbs);
            std::fprintf(md, " %.0f |\n", scale[std::min(scale.size() - 1, i + counts.size() - 1)].perThread);
        }
    }
    if (!sizes.empty()) {
        std::vector<size_t> sz;
        for (const SizeRow& r : sizes)
            if (std::find(sz.begin(), sz.end(), r.bytes) == sz.end()) sz.push_back(r.bytes);
        std::fprintf(md, "\n### Input size\n\nCost against input size (photo-like gray, 2048 pixels wide), ns per image byte:\n\n| job |");
        for (size_t b : sz) std::fprintf(md, " %zu KiB |", b >> 10);
        std::fprintf(md, "\n|---|");
        for (size_t i = 0; i < sz.size(); i++) std::fprintf(md, "---:|");
        std::fprintf(md, "\n");
        // The rows arrive ordered by size and then by job, while the table has a line per job.
        // Collecting the names first and looking up job and size together turns them round.
        std::vector<std::string> jobs;
        for (const SizeRow& r : sizes)
            if (std::find(jobs.begin(), jobs.end(), r.job) == jobs.end()) jobs.push_back(r.job);
        for (const std::string& j : jobs) {
            std::fprintf(md, "| %s |", j.c_str());
            for (size_t b : sz)
                for (const SizeRow& r : sizes)
                    if (r.job == j && r.bytes == b) std::fprintf(md, " %.2f |", r.nsPerByte);
            std::fprintf(md, "\n");
        }
    }
}

std::string CpuName() {
    // The file exists on Linux. Elsewhere the stream does not open, the loop ends at once and the
    // name is "unknown".
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            const auto p = line.find(':');
            // Skips the colon and the space behind it. The first processor's entry is taken, as
            // the function returns there.
            return p == std::string::npos ? line : line.substr(p + 2);
        }
    return "unknown";
}

std::string Esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        // Handles the quote and the backslash. Line breaks pass through unchanged, which JSON
        // strings do not permit, so WriteJson cuts libtiff's version text at its first line break
        // before calling this.
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o;
}

std::string Num(double v) {
    // JSON has no way to write NAN or infinity, and a bare nan would make the whole file
    // unreadable to a parser.
    if (std::isnan(v) || std::isinf(v)) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

void WriteJson(const std::string& path, const std::vector<Image>& images, const std::vector<Row>& rows,
               const std::vector<ScaleRow>& scale, const std::vector<SizeRow>& sizes, const OursAvailable& av, const Options& opt) {
    std::ofstream f(path);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << "{\n  \"machine\": {\"cpu\": \"" << Esc(CpuName()) << "\", \"threads\": " << std::thread::hardware_concurrency()
      << ", \"compiler\": \"" << Esc(__VERSION__) << "\", \"build_type\": \"" << VORNLZW_BENCH_BUILD_TYPE << "\", \"libtiff\": \""
      << Esc(std::string(TIFFGetVersion()).substr(0, std::string(TIFFGetVersion()).find('\n'))) << "\", \"giflib\": \"" << GIFLIB_MAJOR
      << "." << GIFLIB_MINOR << "." << GIFLIB_RELEASE << "\", \"wuffs\": \""
#ifdef VORNLZW_BENCH_WUFFS
      << WuffsPeerVersion()
#endif
      << "\"},\n";
    f << "  \"work_area_bytes\": {\"decoder\": " << vornlzw::kDecoderLayout.total << ", \"encoder\": " << vornlzw::kEncoderLayout.total
      << "},\n";
    f << "  \"unit\": \"MB/s = 1e6 image bytes (width*height*samples, one byte per 8-bit sample or pixel, also for packed rows) per second\",\n";
    f << "  \"runs\": " << opt.runs << ", \"ours_decoder\": " << (av.decoder ? "true" : "false") << ", \"ours_encoder\": "
      << (av.encoder ? "true" : "false") << ",\n  \"images\": [\n";
    // The separators in this and the later lists depend on the index, because JSON does not allow
    // a comma after the last element. Empty lists come out as valid empty arrays.
    for (size_t i = 0; i < images.size(); i++)
        f << "    {\"name\": \"" << Esc(images[i].name) << "\", \"width\": " << images[i].width << ", \"height\": " << images[i].height
          << ", \"channels\": " << images[i].channels << ", \"bytes\": " << images[i].bytes() << ", \"real\": " << (images[i].real ? "true" : "false")
          << "}" << (i + 1 < images.size() ? ",\n" : "\n");
    f << "  ],\n  \"results\": [\n";
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        f << "    {\"image\": \"" << Esc(r.image) << "\", \"group\": \"" << Esc(r.group) << "\", \"codec\": \"" << Esc(r.codec)
          << "\", \"direction\": \"" << r.dir << "\", \"mbps_median\": " << Num(r.mbs()) << ", \"mbps_best\": " << Num(r.bestMbs())
          << ", \"calls_per_sample\": " << r.st.reps << ", \"compressed_bytes\": " << r.compressed << ", \"ratio_vs_fastest_peer\": " << Num(r.ratio);
        if (r.digest) {
            char d[24];
            std::snprintf(d, sizeof d, "%016llx", static_cast<unsigned long long>(r.digest));
            f << ", \"stream_fnv1a\": \"" << d << "\"";
        }
        f << "}" << (i + 1 < rows.size() ? ",\n" : "\n");
    }
    f << "  ],\n  \"summary\": [\n";
    // Derived from the same rows as the printed summary, so the two agree without being passed
    // around.
    const std::vector<Line> lines = SummaryLines(rows);
    for (size_t i = 0; i < lines.size(); i++) {
        const Line& l = lines[i];
        f << "    {\"image\": \"" << Esc(l.image) << "\", \"dialect\": \"" << Esc(l.group) << "\", \"peer\": \"" << Esc(l.peer)
          << "\", \"decode_ratio\": " << Num(l.decRatio()) << ", \"encode_ratio\": " << Num(l.encRatio())
          << ", \"decode_4k_window_cost\": " << Num(l.decWinCost()) << ", \"encode_4k_window_cost\": " << Num(l.encWinCost()) << "}"
          << (i + 1 < lines.size() ? ",\n" : "\n");
    }
    f << "  ],\n  \"threads\": [\n";
    for (size_t i = 0; i < scale.size(); i++)
        f << "    {\"job\": \"" << Esc(scale[i].job) << "\", \"threads\": " << scale[i].threads << ", \"aggregate_mbps\": " << Num(scale[i].mbs)
          << ", \"per_thread_mbps\": " << Num(scale[i].perThread) << "}" << (i + 1 < scale.size() ? ",\n" : "\n");
    f << "  ],\n  \"sizes\": [\n";
    for (size_t i = 0; i < sizes.size(); i++)
        f << "    {\"job\": \"" << Esc(sizes[i].job) << "\", \"bytes\": " << sizes[i].bytes << ", \"mbps\": " << Num(sizes[i].mbs)
          << ", \"ns_per_byte\": " << Num(sizes[i].nsPerByte) << "}" << (i + 1 < sizes.size() ? ",\n" : "\n");
    f << "  ]\n}\n";
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Advances the loop's own index through the reference, so the value is not taken for an
        // option on the next round.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        // At least one sample is needed, because Summarise reads the first element. Text that is
        // not a number makes stoi throw, which main reports like other errors.
        if (a == "--runs") o.runs = std::max(1, std::stoi(value()));
        else if (a == "--min-ms") o.minSampleSeconds = std::stod(value()) / 1000.0;
        else if (a == "--json") o.json = value();
        else if (a == "--markdown") o.markdown = value();
        else if (a == "--data") o.dataDir = value();
        else if (a == "--only") {
            // Splits at the commas and adds to the list, so giving the option twice accumulates
            // names.
            std::stringstream ss(value());
            for (std::string item; std::getline(ss, item, ',');) o.only.push_back(item);
        } else if (a == "--no-threads") o.threads = false;
        else if (a == "--no-sizes") o.sizes = false;
        else if (a == "--smoke") o.smoke = true;
        else if (a == "--help" || a == "-h") {
            std::printf("usage: vornlzw_bench [--runs N] [--min-ms MS] [--json FILE] [--markdown FILE] [--data DIR] [--only NAME,...]\n"
                        "                     [--no-threads] [--no-sizes] [--smoke]\n");
            std::exit(0);
        } else throw std::runtime_error("unknown option " + a);
    }
    // Applied after the loop, so the position on the command line does not matter: "--smoke --runs
    // 5" still takes one sample. The minimum of 0 makes Calibrate settle on a single call.
    if (o.smoke) {
        o.runs = 1;
        o.minSampleSeconds = 0;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options opt = Parse(argc, argv);
        // Comes before the first use of libtiff, and before RunThreadScaling starts threads, as
        // peers.h asks.
        bench::InitPeers();
        const OursAvailable av = ProbeOurs();

        std::vector<Image> images = bench::GenerateCorpus(opt.smoke ? 40000 : (1u << 20));
        std::string note = "smoke run: small generated images only";
        if (!opt.smoke) {
            std::vector<Image> real = bench::LoadRealImages(opt.dataDir, &note);
            for (auto& r : real) images.push_back(std::move(r));
        }
        // The filter may leave no image at all. The summary then prints nothing and the thread run
        // is skipped, while the size run still works on images it generates itself.
        if (!opt.only.empty()) {
            std::vector<Image> kept;
            for (auto& img : images)
                if (std::find(opt.only.begin(), opt.only.end(), img.name) != opt.only.end()) kept.push_back(std::move(img));
            images = std::move(kept);
        }

        std::printf("vornlzw_bench: %s, %u hardware threads, %s, %s build\n", CpuName().c_str(), std::thread::hardware_concurrency(),
                    __VERSION__, VORNLZW_BENCH_BUILD_TYPE);
        std::printf("corpus: %zu images; %s\n", images.size(), note.c_str());
        std::printf("work area per instance: decoder %zu bytes, encoder %zu bytes\n", vornlzw::kDecoderLayout.total,
                    vornlzw::kEncoderLayout.total);
        std::printf("runs: %d samples per row, each at least %.0f ms; MB/s = 1e6 image bytes per second, image bytes =\n"
                    "  width x height x samples (one byte per 8-bit sample or palette pixel), also for packed rows\n",
                    opt.runs, opt.minSampleSeconds * 1e3);
        std::printf("ours: decoder %s, encoder %s; 'ours whole' uses 65535-byte windows, 'ours 4K win' 4096-byte\n"
                    "  windows, 'ours strips' one instance per image restarted per strip; 'vs peer' = ours / fastest\n"
                    "  of libtiff, giflib or Wuffs in the same group and direction; compressed = code stream bytes\n",
                    av.decoder ? "present" : "MISSING (placeholder)", av.encoder ? "present" : "MISSING (placeholder)");
        // Outside a smoke run a missing codec is tolerated and the peers are measured alone. A
        // smoke run must fail instead, or it would pass without having tested our code.
        if (opt.smoke && !(av.decoder && av.encoder)) throw std::runtime_error("smoke run needs our decoder and encoder");

        std::vector<Row> all;
        for (const Image& img : images) {
            std::vector<Row> rows = RunImage(img, av, opt);
            PrintImage(img, rows);
            all.insert(all.end(), rows.begin(), rows.end());
        }
        // A null pointer means no Markdown; PrintSummary tests it before each write.
        std::FILE* md = nullptr;
        if (!opt.markdown.empty()) {
            md = std::fopen(opt.markdown.c_str(), "w");
            if (!md) throw std::runtime_error("cannot write " + opt.markdown);
            std::fprintf(md, "<!-- written by vornlzw_bench --markdown; %s, %u hardware threads, %s, %s build -->\n\n", CpuName().c_str(),
                         std::thread::hardware_concurrency(), __VERSION__, VORNLZW_BENCH_BUILD_TYPE);
        }
        PrintSummary(SummaryLines(all), md);

        std::vector<ScaleRow> scale;
        std::vector<SizeRow> sizes;
        if (opt.threads && !images.empty()) {
            // The standard lets hardware_concurrency return 0 when the number is unknown, so it is
            // raised to 1.
            const int hw = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
            std::vector<int> counts;
            for (int c : {1, 2, 4})
                if (c < hw) counts.push_back(c);
            // In a full run 8 hardware threads give 1, 2, 4, 8, while 4 give 1, 2, 4 and a single
            // one gives just 1. The list is never empty, which RunThreadScaling depends on.
            counts.push_back(opt.smoke ? std::min(hw, 2) : hw);
            // Falls back to the first image when --only has removed photo-gray. The condition
            // above ensures that there is one.
            const Image* pick = &images.front();
            for (const Image& img : images)
                if (img.name == "photo-gray") pick = &img;
            scale = RunThreadScaling(*pick, av, opt, counts);
        }
        if (opt.sizes) sizes = RunSizeScaling(av, opt);
        if (md) {
            // Written after both scaling runs, so these tables follow the summary that
            // PrintSummary has already put into the file.
            WriteMarkdownScaling(md, scale, sizes);
            std::fclose(md);
            std::printf("\nwrote %s\n", opt.markdown.c_str());
        }
        if (!opt.json.empty()) {
            WriteJson(opt.json, images, all, scale, sizes, av, opt);
            std::printf("\nwrote %s\n", opt.json.c_str());
        }
        // Reached only if nothing has thrown, since a mismatch in a round trip, a timed case or a
        // worker thread ends in the handler below.
        std::printf("\nall decodes matched the original bytes\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vornlzw_bench: %s\n", e.what());
        return 1;
    }
}
