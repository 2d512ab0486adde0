// corpus.cpp - generates the benchmark's synthetic images from fixed seeds,
// loads the real photographs that fetch-corpus.sh converted, and packs
// samples for the GIF-style 1-, 2- and 4-bit dialects.
#include "corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {
namespace {

// splitmix64: small, fast and the same on every platform.
struct Rng {
    // The whole generator state. A draw advances it, so the same seed and the same order of draws
    // reproduce an image byte for byte.
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive, since zero would divide by zero. The result lies in 0..n-1, and the
    // modulo bias is negligible for the small ranges used here.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Roughly normal, mean 0, standard deviation about 1.
    double gauss() {
        // Four uniform values sum to a mean of 2 and a variance of 4/12. Subtracting 2 and
        // multiplying by about the square root of 3 brings that to mean 0 and deviation 1, with
        // tails that end near 3.46.
        double sum = 0;
        // Dropping 11 bits leaves 53, which a double holds exactly, so the scaled value stays
        // below 1.
        for (int i = 0; i < 4; i++) sum += static_cast<double>(next() >> 11) * 0x1.0p-53;
        return (sum - 2.0) * 1.732;
    }
};

// Clamping comes before rounding, so the cast can't wrap: 254.6 becomes 255 and 300 becomes 255
// too.
uint8_t Clamp8(double v) {
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<uint8_t>(std::lround(v));
}

// Call this after the last pixel write, because maxValue is a snapshot. The benchmark derives from
// it how far to shift samples down for narrow dialects. An empty image gets 0, as there is no
// element to dereference.
void Finish(Image& img) {
    img.maxValue = img.pixels.empty() ? 0 : *std::max_element(img.pixels.begin(), img.pixels.end());
}

Image Blank(const std::string& name, int w, int h, int c) {
    Image img;
    img.name = name;
    img.width = w;
    img.height = h;
    img.channels = c;
    // The factors are widened before multiplying, so large dimensions don't overflow int.
    img.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(c), 0);
    return img;
}

// Smooth shading of a few broad shapes plus mild sensor noise: the kind of
// content that makes LZW work hard without being pure noise.
double PhotoField(double x, double y, int channel) {
    const double c = channel;
    // The three waves swing by at most 52, 38 and 20 around 118, so v stays within 8..228 before
    // the objects are applied.
    double v = 118 + 52 * std::sin(x * 0.0071 + 1.3 * std::sin(y * 0.0049 + c)) +
               38 * std::cos(y * 0.0113 - x * 0.0037 + 0.7 * c) +
               20 * std::sin((x + y) * 0.021 + c * 2.1) * std::cos(x * 0.0023);
    // a bright disc and a dark bar, as objects in a scene
    const double dx = x - 350, dy = y - 300;
    // Inside the disc the contrast is roughly halved and the level raised: 8 becomes 109.4 and 228
    // becomes 230.4.
    if (dx * dx + dy * dy < 140.0 * 140.0) v = v * 0.55 + 105;
    // The bar is slanted and repeats every 420 units of y. It comes after the disc, so it darkens
    // the disc where they cross.
    if (std::fmod(y + 0.5 * x, 420.0) < 36.0) v *= 0.6;
    return v;
}

Image PhotoRgb(const std::string& name, int w, int h) {
    Image img = Blank(name, w, h, 3);
    Rng rng(0x5EED0002);
    size_t i = 0;
    // The nesting order decides which noise value a sample receives and must match the interleaved
    // pixel layout. The factor 1.7 shrinks the scene, so an image with fewer pixels per side still
    // shows much the same area.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                img.pixels[i++] = Clamp8(PhotoField(x * 1.7, y * 1.7, c) + 2.2 * rng.gauss());
    Finish(img);
    return img;
}

// Flat graphics: a background, rectangles, discs and a few bands in `colours`
// palette indices, as in charts, icons and screenshots.
Image Flat(const std::string& name, int w, int h, int colours, uint64_t seed) {
    Image img = Blank(name, w, h, 1);
    Rng rng(seed);
    // There is no bounds check here; the loops below clip their ranges first.
    auto at = [&](int x, int y) -> uint8_t& { return img.pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; };
    // The shape count grows with the area: 512 x 512 gives 43.
    const int shapes = std::max(8, w * h / 6000);
    for (int s = 0; s < shapes; s++) {
        const uint8_t colour = static_cast<uint8_t>(rng.below(colours));
        const int x0 = rng.below(w), y0 = rng.below(h);
        const int sw = 4 + rng.below(std::max(1, w / 5)), sh = 4 + rng.below(std::max(1, h / 5));
        if (s % 3 == 2) {  // disc
            const int r = std::max(2, std::min(sw, sh) / 2);
            // A disc's centre may lie near any edge, so all four sides are clipped. A rectangle
            // starts inside the image and needs clipping only at the right and bottom.
            for (int y = std::max(0, y0 - r); y < std::min(h, y0 + r); y++)
                for (int x = std::max(0, x0 - r); x < std::min(w, x0 + r); x++)
                    if ((x - x0) * (x - x0) + (y - y0) * (y - y0) < r * r) at(x, y) = colour;
        } else {  // rectangle
            for (int y = y0; y < std::min(h, y0 + sh); y++)
                for (int x = x0; x < std::min(w, x0 + sw); x++) at(x, y) = colour;
        }
    }
    if (colours > 16) {  // a smooth gradient band, as anti-aliased art or a colour ramp
        // Drawn last, over the shapes. The ramp runs from 0 at the left to 255 at the right,
        // values that a palette of 16 or fewer couldn't hold. With h = 512 it covers rows 170 to
        // 233.
        for (int y = h / 3; y < h / 3 + h / 8; y++)
            for (int x = 0; x < w; x++) at(x, y) = static_cast<uint8_t>((x * 255) / std::max(1, w - 1));
    }
    Finish(img);
    return img;
}

// Palette graphics as drawn by a program: a flat background, filled
// rectangles and discs, rings, lines 1 to 3 pixels wide, blocks of text-like
// glyphs and ramp bars, in `colours` palette indices.  Unlike Flat, most
// runs here are short (glyph strokes, thin lines, ramps), so the strings the
// encoder meets are short and the table fills often.
Image PaletteArt(const std::string& name, int w, int h, int colours, uint64_t seed) {
    Image img = Blank(name, w, h, 1);
    Rng rng(seed);
    auto put = [&](int x, int y, int colour) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            img.pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<uint8_t>(colour);
    };
    const int background = rng.below(colours);
    for (auto& p : img.pixels) p = static_cast<uint8_t>(background);
    const double scale = std::max(1.0, static_cast<double>(w) * h / 40000.0);  // shapes per image grow with its area
    const int shapes = static_cast<int>(6 * scale);
    for (int s = 0; s < shapes; s++) {
        const int colour = rng.below(colours);
        const int x0 = rng.below(w), y0 = rng.below(h);
        const int sw = 4 + rng.below(std::max(1, w / 6)), sh = 4 + rng.below(std::max(1, h / 6));
        switch (s % 4) {
            case 0:  // rectangle
                for (int y = y0; y < y0 + sh; y++)
                    for (int x = x0; x < x0 + sw; x++) put(x, y, colour);
                break;
            case 1:  // disc
            case 2: {  // ring, 1 to 4 pixels thick
                const int r = std::max(3, std::min(sw, sh) / 2);
                const int inner = s % 4 == 2 ? std::max(0, r - 1 - rng.below(4)) : 0;
                for (int y = y0 - r; y < y0 + r; y++)
                    for (int x = x0 - r; x < x0 + r; x++) {
                        const int d = (x - x0) * (x - x0) + (y - y0) * (y - y0);
                        if (d < r * r && d >= inner * inner) put(x, y, colour);
                    }
                break;
            }
            default: {  // a line 1 to 3 pixels wide, in any direction
                const int x1 = rng.below(w), y1 = rng.below(h), width = 1 + rng.below(3);
                const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
                for (int k = 0; k < steps; k++) {
                    const int x = x0 + (x1 - x0) * k / steps, y = y0 + (y1 - y0) * k / steps;
                    for (int d = 0; d < width; d++) put(x + d, y, colour);
                }
            }
        }
    }
    // Blocks of text-like glyphs: 64 fixed 6x9 glyphs in lines, in one ink
    // colour per block, as labels and captions.
    constexpr int gw = 6, gh = 9, glyphs = 64;
    std::vector<uint8_t> font(static_cast<size_t>(glyphs) * gw * gh);
    for (auto& f : font) f = rng.below(3) == 0 ? 1 : 0;
    const int blocks = static_cast<int>(2 * scale);
    for (int blk = 0; blk < blocks; blk++) {
        const int ink = rng.below(colours), bx = rng.below(w), by = rng.below(h);
        const int lines = 1 + rng.below(6), chars = 4 + rng.below(30);
        for (int line = 0; line < lines; line++)
            for (int c = 0; c < chars; c++) {
                const int g = rng.below(glyphs);
                for (int y = 0; y < gh; y++)
                    for (int x = 0; x < gw; x++)
                        if (font[static_cast<size_t>((g * gh + y) * gw + x)]) put(bx + c * (gw + 1) + x, by + line * (gh + 3) + y, ink);
            }
    }
    // Ramp bars: horizontal bands stepping through the palette, a few
    // pixels per step, as colour scales and legends.
    const int bars = std::max(2, h / 128);
    for (int bar = 0; bar < bars; bar++) {
        const int by = rng.below(h), bh = 6 + rng.below(20), step = 1 + rng.below(4), first = rng.below(colours);
        const int bx = rng.below(std::max(1, w / 2)), bw = w / 4 + rng.below(std::max(1, w / 2));
        for (int y = by; y < by + bh; y++)
            for (int x = bx; x < bx + bw; x++) put(x, y, (first + (x - bx) / step) % colours);
    }
    Finish(img);
    return img;
}

// A palette image packed `bits` to a byte as TIFF stores it (first sample
// in the most significant bits, rows on byte boundaries): TIFF bytes whose
// repeats are those of the packed pixels.
Image PackedImage(const std::string& name, const Image& palette, int bits) {
    Image img;
    img.name = name;
    img.width = static_cast<int>(PackedRowBytes(palette.width, bits));
    img.height = palette.height;
    img.channels = 1;
    img.packed = true;
    img.pixels = PackSamples(palette, bits);
    Finish(img);
    return img;
}

// A bilevel page of text: lines of words made of a few dozen fixed glyphs.
Image BilevelPage(const std::string& name, int w, int h) {
    Image img = Blank(name, w, h, 1);
    Rng rng(0x5EED0007);
    constexpr int gw = 7, gh = 11, glyphs = 64;
    std::vector<uint8_t> font(static_cast<size_t>(glyphs) * gw * gh);
    for (int g = 0; g < glyphs; g++)
        for (int y = 0; y < gh; y++)
            for (int x = 0; x < gw; x++) {
                // strokes: a vertical, a horizontal and a random part
                const bool on = (x == 1 + g % 3) || (y == 2 + g % 7 && x < 5) || (rng.below(5) == 0 && x < 6 && y < 10);
                // Glyphs are stacked vertically in one array, 7 bytes to a row. The random draw
                // above happens only when neither stroke sets the pixel, so reordering those
                // conditions would change the font and the text that follows.
                font[static_cast<size_t>((g * gh + y) * gw + x)] = on ? 1 : 0;
            }
    const int margin = std::max(2, w / 16);
    // Lines are 20 rows apart and glyphs 11 tall, which leaves 9 blank rows. The condition keeps
    // the whole glyph on the page.
    for (int line = margin; line + gh < h - margin / 2; line += 20) {
        int x = margin;
        while (x + gw < w - margin) {
            const int len = 2 + rng.below(9);
            // The width is tested again for each glyph, so a word is cut off at the right margin
            // instead of running past it.
            for (int k = 0; k < len && x + gw < w - margin; k++, x += gw + 1) {
                const int g = rng.below(glyphs);
                for (int y = 0; y < gh; y++)
                    for (int gx = 0; gx < gw; gx++)
                        img.pixels[static_cast<size_t>(line + y) * static_cast<size_t>(w) + static_cast<size_t>(x + gx)] =
                            font[static_cast<size_t>((g * gh + y) * gw + gx)];
            }
            x += 6;  // space between words
        }
    }
    Finish(img);
    return img;
}

Image Noise(const std::string& name, int w, int h) {
    Image img = Blank(name, w, h, 1);
    Rng rng(0x5EED0008);
    // Taking the top byte of a fresh draw makes all 256 values equally likely, which leaves LZW
    // few repeats to exploit.
    for (auto& p : img.pixels) p = static_cast<uint8_t>(rng.next() >> 56);
    Finish(img);
    return img;
}

}  // namespace

Image GeneratePhotoGray(const std::string& name, int w, int h) {
    Image img = Blank(name, w, h, 1);
    Rng rng(0x5EED0001);
    size_t i = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img.pixels[i++] = Clamp8(PhotoField(x, y, 0) + 1.6 * rng.gauss());
    Finish(img);
    return img;
}

std::vector<Image> GenerateCorpus(size_t targetBytes) {
    // Square-ish images of about targetBytes bytes each.
    const int side = std::max(16, static_cast<int>(std::sqrt(static_cast<double>(targetBytes))));
    const int rgbSide = std::max(16, static_cast<int>(std::sqrt(static_cast<double>(targetBytes) / 3.0)));
    std::vector<Image> out;
    out.push_back(GeneratePhotoGray("photo-gray", side, side));
    out.push_back(PhotoRgb("photo-rgb", rgbSide, rgbSide));
    out.push_back(Flat("flat-4", side, side, 4, 0x5EED0004));
    out.push_back(Flat("flat-16", side, side, 16, 0x5EED0005));
    out.push_back(Flat("flat-256", side, side, 256, 0x5EED0006));
    out.push_back(BilevelPage("bilevel-page", side, side));
    out.push_back(Noise("noise", side, side));
    Image art16 = PaletteArt("art-16", side, side, 16, 0x5EED000A);
    Image art4 = PaletteArt("art-4", side, side, 4, 0x5EED000B);
    out.push_back(PaletteArt("art-256", side, side, 256, 0x5EED0009));
    out.push_back(PackedImage("art-16-packed", art16, 4));
    out.push_back(PackedImage("art-4-packed", art4, 2));
    out.push_back(std::move(art16));
    out.push_back(std::move(art4));
    Image zeros = Blank("zeros", side, side, 1);
    Finish(zeros);
    out.push_back(std::move(zeros));
    return out;
}

// A missing manifest yields an empty list, but a malformed line or a short raw file throws and
// discards the images already loaded. note may be null.
std::vector<Image> LoadRealImages(const std::string& dir, std::string* note) {
    std::vector<Image> out;
    std::ifstream manifest(dir + "/manifest.txt");
    if (!manifest) {
        if (note) *note = "no " + dir + "/manifest.txt (run bench/fetch-corpus.sh): generated images only";
        return out;
    }
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Image img;
        std::string file;
        if (!(fields >> img.name >> img.width >> img.height >> img.channels >> file))
            throw std::runtime_error("bad manifest line: " + line);
        std::ifstream raw(dir + "/" + file, std::ios::binary);
        // The expected size comes from the manifest alone; bytes beyond it in the raw file are
        // ignored.
        img.pixels.assign(img.rowBytes() * static_cast<size_t>(img.height), 0);
        raw.read(reinterpret_cast<char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
        if (!raw || raw.gcount() != static_cast<std::streamsize>(img.pixels.size()))
            throw std::runtime_error("short or missing raw file: " + dir + "/" + file);
        img.real = true;
        Finish(img);
        out.push_back(std::move(img));
    }
    if (note) *note = std::to_string(out.size()) + " real images from " + dir;
    return out;
}

std::vector<uint8_t> PackSamples(const Image& img, int bits) {
    const size_t rowOut = PackedRowBytes(img.width, bits);
    std::vector<uint8_t> out(rowOut * static_cast<size_t>(img.height), 0);
    // bits must divide 8 evenly, so that no sample straddles two bytes.
    const int perByte = 8 / bits;
    for (int y = 0; y < img.height; y++) {
        // Source rows are width bytes apart, so the image must have one channel.
        const uint8_t* src = img.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width);
        uint8_t* dst = out.data() + static_cast<size_t>(y) * rowOut;
        for (int x = 0; x < img.width; x++) {
            // With 2 bits, samples 0 to 3 get shifts 6, 4, 2 and 0.
            const int shift = 8 - bits * (x % perByte + 1);
            // The OR relies on the zero-filled output and on samples below 2^bits; a larger one
            // would spill into its neighbour's bits.
            dst[x / perByte] = static_cast<uint8_t>(dst[x / perByte] | (src[x] << shift));
        }
    }
    return out;
}

}  // namespace bench
