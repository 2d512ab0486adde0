// bench.js - decode speed of vornlzw's WebAssembly build against the LZW
// decoders of the JavaScript ecosystem on the same streams, in Node and
// (with --browser) in Debian's headless Chromium: geotiff.js's built-in LZW
// and lzw-tiff-decoder (Rust compiled to WebAssembly) on TIFF strips
// written by libtiff's tiffcp, gifuct-js's LZW on GIF image data, omggif
// against decodeGif() + rgba() from a GIF file to RGBA; with the native
// library's figure (native.c, built here at -O2 from the same codec/
// sources) for reference.  The images are generated like the main
// benchmark's: photo-like gradients with noise (grey, RGB), flat palette
// graphics with 16 and 256 colours, noise; 1 MiB each; and the photographs
// that bench/fetch-corpus.sh converts into bench/data, when they are there
// (RGB ones as one band of three times the width; GIF as 8-bit indices).
// Prints Markdown tables of median MB/s of decoded bytes.
//
//   node bench/bench.js [--quick] [--browser] [--generated-only]
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync, mkdtempSync, rmSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { getDecoder } from 'geotiff';
import { decompress as lzwTiffDecompress } from 'lzw-tiff-decoder';
import gifuctLzw from 'gifuct-js/lib/lzw.js';
import omggif from 'omggif';
import { decode, encode, decodeGif } from 'vornlzw';
import { photo, graphics, noise, run } from '../test/helpers.js';
import { measure } from './measure.js';

const quick = process.argv.includes('--quick');
const options = { seconds: quick ? 0.05 : 0.25, samples: quick ? 3 : 5 };
const here = fileURLToPath(new URL('.', import.meta.url));
const root = join(here, '..', '..');

const S = 1024;
const images = [
  { name: 'photo-gray', data: photo(S, S, 1), width: S, height: S, bits: 8 },
  { name: 'photo-rgb', data: photo(592, 592, 3), width: 592 * 3, height: 592, bits: 8 },
  { name: 'flat-16', data: graphics(S, S, 16), width: S, height: S, bits: 4 },
  { name: 'flat-256', data: graphics(S, S, 256), width: S, height: S, bits: 8 },
  { name: 'noise', data: noise(S * S), width: S, height: S, bits: 8 },
];

// The photographs of bench/fetch-corpus.sh, when it has run (bench/data).
const manifest = join(root, 'bench', 'data', 'manifest.txt');
if (!process.argv.includes('--generated-only') && existsSync(manifest)) {
  for (const line of readFileSync(manifest, 'utf8').split('\n')) {
    const [name, w, h, channels, file] = line.trim().split(/\s+/);
    if (!name || name.startsWith('#')) continue;
    const data = new Uint8Array(readFileSync(join(root, 'bench', 'data', file)));
    images.push({ name, data, width: Number(w) * Number(channels), height: Number(h), bits: 8 });
  }
}

// TIFF strips as libtiff writes them (tiffcp, one strip per image), GIF
// data from vornlzw's encoder.  (vornlzw's TIFF encoder lets the table fill
// to 4096 entries before its clear code; geotiff.js's decoder then reads
// 13-bit codes, so its strips are not used here.)
const tmp = mkdtempSync(join(tmpdir(), 'vornlzw-bench-'));
let native = null;
try {
  for (const [i, im] of images.entries()) {
    const raw = join(tmp, `${i}.raw`);
    writeFileSync(raw, im.data);
    run('raw2tiff', ['-M', '-w', String(im.width), '-l', String(im.height), '-c', 'none', raw, join(tmp, `${i}.plain.tif`)]);
    run('tiffcp', ['-c', 'lzw', '-r', String(im.height), join(tmp, `${i}.plain.tif`), join(tmp, `${i}.tif`)]);
    const info = run('tiffinfo', ['-s', join(tmp, `${i}.tif`)]).toString().trim().split('\n').pop();
    const [offset, count] = info.replace(/[[\],]/g, ' ').trim().split(/\s+/).slice(1).map(Number);
    im.tiff = new Uint8Array(readFileSync(join(tmp, `${i}.tif`)).subarray(offset, offset + count));
    im.gif = encode(im.data, { dialect: 'gif', bits: im.bits });
    writeFileSync(join(tmp, `${i}.strip`), im.tiff);
    writeFileSync(join(tmp, `${i}.gif`), im.gif);
  }
  // The native figures, all at once.
  try {
    const exe = join(tmp, 'native');
    const codec = readdirSync(join(root, 'codec')).filter((f) => f.endsWith('.cpp')).map((f) => join(root, 'codec', f));
    execFileSync(process.env.CXX || 'c++', ['-O2', '-std=c++20', '-fno-exceptions', '-fno-rtti', '-I', join(root, 'include'),
      '-x', 'c++', join(here, 'native.c'), '-x', 'none', ...codec, '-o', exe]);
    const args = [];
    for (const [i, im] of images.entries())
      args.push('2', '8', String(im.data.length), join(tmp, `${i}.strip`), '1', String(im.bits), String(im.data.length), join(tmp, `${i}.gif`));
    native = execFileSync(exe, args).toString().trim().split('\n').map(Number);
  } catch (e) {
    console.error(`bench: no native figure (${e.message.split('\n')[0]})`);
  }
} finally {
  rmSync(tmp, { recursive: true, force: true });
}

const geotiffParams = (im) => ({ tileWidth: im.width, tileHeight: im.height, predictor: 1, bitsPerSample: [8], planarConfiguration: 1, samplesPerPixel: 1 });
const theirLzw = await getDecoder(5, geotiffParams(images[0]));
const nodeDecoders = {
  ours: {
    tiff: (s, n) => decode(s, { dialect: 'tiff', expectedSize: n }),
    gif: (s, bits, n) => decode(s, { dialect: 'gif', bits, expectedSize: n }),
    gifRgba: (file) => decodeGif(file).frames[0].rgba(),
  },
  geotiff: (strip) => theirLzw.decodeBlock(strip),
  lzwTiff: (s, n) => lzwTiffDecompress(s, n),
  gifuct: (bits, s, n) => gifuctLzw.lzw(bits, s, n),
  omggif: (file) => {
    const reader = new omggif.GifReader(file);
    const screen = new Uint8Array(reader.width * reader.height * 4);
    return () => reader.decodeAndBlitFrameRGBA(0, screen);
  },
};

const f1 = (x) => (x === undefined ? '-' : x.toFixed(1));
const gm = (xs) => Math.exp(xs.reduce((s, x) => s + Math.log(x), 0) / xs.length);
function table(title, rows) {
  console.log(`${title}, median MB/s of decoded bytes (${options.samples} samples of ${options.seconds} s)\n`);
  console.log('| image | dialect | vornlzw wasm | geotiff.js | lzw-tiff-decoder (wasm) | gifuct-js | × fastest JS | native | wasm / native | GIF file to RGBA: vornlzw | omggif | × |');
  console.log('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  rows.forEach((r, k) => {
    const nat = native?.[k];
    console.log(`| ${r.image} | ${r.dialect} | ${f1(r.ours)} | ${f1(r.peers.geotiff)} | ${f1(r.peers.lzwTiff)} | ${f1(r.peers.gifuct)} | ` +
      `${(r.ours / r.fastestJs).toFixed(1)}× | ${f1(nat)} | ${nat ? (r.ours / nat).toFixed(2) : '-'} | ` +
      `${f1(r.rgba?.ours)} | ${f1(r.rgba?.omggif)} | ${r.rgba ? (r.rgba.ours / r.rgba.omggif).toFixed(1) + '×' : ''} |`);
  });
  console.log(`\nGeometric means: ${gm(rows.map((r) => r.ours / r.fastestJs)).toFixed(1)}× the fastest JavaScript decoder` +
    (native ? `, ${gm(rows.map((r, k) => r.ours / native[k])).toFixed(2)} of native` : '') + '.\n');
}

table(`Node ${process.version}`, await measure(images, nodeDecoders, options));

if (process.argv.includes('--browser')) {
  const { runInChromium } = await import('./browser.js');
  const rows = await runInChromium(images, options);
  table(`Chromium ${rows.version} (headless)`, rows.rows);
}
