// bench.js - decode speed of vornlzw's WebAssembly build in Node against the
// JavaScript LZW decoders of the ecosystem on the same streams: geotiff.js's
// built-in LZW and lzw-tiff-decoder (Rust compiled to WebAssembly) for TIFF
// strips (written by libtiff's tiffcp), gifuct-js's LZW and omggif for GIF
// image data (written by vornlzw's encoder), with the native
// library's figure (bench/native.c, built here with the system compiler at
// -O2 from the same codec/ sources) for reference.  Images are generated
// like the main benchmark's: photo-like gradients with noise (grey, RGB),
// flat palette graphics with 16 and 256 colours, noise; about 1 MiB each.
// Prints a Markdown table of median MB/s (decoded bytes per second).
//
//   node bench/bench.js [--quick]
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { getDecoder } from 'geotiff';
import { decompress as lzwTiffDecompress } from 'lzw-tiff-decoder';
import gifuctLzw from 'gifuct-js/lib/lzw.js';
import omggif from 'omggif';
import { decode, encode, decodeGif } from '../lib/vornlzw.js';
import { photo, graphics, noise, run } from '../test/helpers.js';

const quick = process.argv.includes('--quick');
const SAMPLE_SECONDS = quick ? 0.05 : 0.25;
const SAMPLES = quick ? 3 : 5;
const here = fileURLToPath(new URL('.', import.meta.url));
const root = join(here, '..', '..');

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function rate(bytes, f, check) {
  const first = await f();
  if (check && !check(first)) throw new Error('a decoder gave other bytes');
  const rates = [];
  for (let k = 0; k < SAMPLES; ++k) {
    let reps = 0;
    const t0 = performance.now();
    let t;
    do {
      await f();
      ++reps;
    } while ((t = (performance.now() - t0) / 1000) < SAMPLE_SECONDS);
    rates.push((bytes * reps) / t / 1e6);
  }
  return median(rates);
}

const same = (expected) => (got) => {
  const g = got instanceof ArrayBuffer ? new Uint8Array(got) : got;
  if (g.length !== expected.length) return false;
  for (let i = 0; i < g.length; ++i) if (g[i] !== expected[i]) return false;
  return true;
};

// A GIF file around one frame's LZW data (sub-blocks of 255 bytes).
function gifFile(width, height, bits, lzw) {
  const parts = [Buffer.from('GIF89a'), Buffer.from([width & 255, width >> 8, height & 255, height >> 8, 0x80 | (bits - 1), 0, 0])];
  parts.push(Buffer.alloc(3 << bits, 0x7f));
  parts.push(Buffer.from([0x2c, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0, bits]));
  for (let i = 0; i < lzw.length; i += 255) {
    const n = Math.min(255, lzw.length - i);
    parts.push(Buffer.from([n]), Buffer.from(lzw.subarray(i, i + n)));
  }
  parts.push(Buffer.from([0, 0x3b]));
  return new Uint8Array(Buffer.concat(parts));
}

const S = 1024;
const images = [
  { name: 'photo-gray', data: photo(S, S, 1), width: S, height: S, bits: 8 },
  { name: 'photo-rgb', data: photo(592, 592, 3), width: 592 * 3, height: 592, bits: 8 },
  { name: 'flat-16', data: graphics(S, S, 16), width: S, height: S, bits: 4 },
  { name: 'flat-256', data: graphics(S, S, 256), width: S, height: S, bits: 8 },
  { name: 'noise', data: noise(S * S), width: S, height: S, bits: 8 },
];

// The TIFF strips as libtiff writes them (tiffcp, one strip per image):
// geotiff.js's decoder reads 13-bit codes once a table reaches 4095
// entries, and vornlzw's encoder lets the table fill to 4096 before its
// clear code, so its strips are not used here.
const tmp = mkdtempSync(join(tmpdir(), 'vornlzw-bench-'));
for (const [i, im] of images.entries()) {
  const raw = join(tmp, `${i}.raw`);
  writeFileSync(raw, im.data);
  run('raw2tiff', ['-M', '-w', String(im.width), '-l', String(im.height), '-c', 'none', raw, join(tmp, `${i}.plain.tif`)]);
  run('tiffcp', ['-c', 'lzw', '-r', String(im.height), join(tmp, `${i}.plain.tif`), join(tmp, `${i}.tif`)]);
  const info = run('tiffinfo', ['-s', join(tmp, `${i}.tif`)]).toString().trim().split('\n').pop();
  const [offset, count] = info.replace(/[[\],]/g, ' ').trim().split(/\s+/).slice(1).map(Number);
  im.tiff = new Uint8Array(readFileSync(join(tmp, `${i}.tif`)).subarray(offset, offset + count));
}

// The native figures, all at once.
let native = null;
try {
  const exe = join(tmp, 'native');
  const cc = process.env.CXX || 'c++';
  execFileSync(cc, ['-O2', '-std=c++20', '-fno-exceptions', '-fno-rtti', '-I', join(root, 'include'), '-x', 'c++',
    join(here, 'native.c'), '-x', 'none', ...['block', 'decoder', 'encoder', 'table'].map((f) => join(root, 'codec', `${f}.cpp`)), '-o', exe]);
  const args = [];
  for (const [i, im] of images.entries()) {
    im.gif = encode(im.data, { dialect: 'gif', bits: im.bits });
    writeFileSync(join(tmp, `${i}.tiff`), im.tiff);
    writeFileSync(join(tmp, `${i}.gif`), im.gif);
    args.push('2', '8', String(im.data.length), join(tmp, `${i}.tiff`), '1', String(im.bits), String(im.data.length), join(tmp, `${i}.gif`));
  }
  native = execFileSync(exe, args).toString().trim().split('\n').map(Number);
} catch (e) {
  console.error(`bench: no native figure (${e.message.split('\n')[0]})`);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}

const f1 = (x) => (x === undefined ? '-' : x.toFixed(1));
const rows = [];
for (const [i, im] of images.entries()) {
  im.gif ??= encode(im.data, { dialect: 'gif', bits: im.bits });
  const n = im.data.length;
  const check = same(im.data);
  // TIFF strip (one strip of the whole image).
  const params = { tileWidth: im.width, tileHeight: im.height, predictor: 1, bitsPerSample: [8], planarConfiguration: 1, samplesPerPixel: 1 };
  const theirLzw = await getDecoder(5, params);
  const strip = im.tiff.buffer.slice(im.tiff.byteOffset, im.tiff.byteOffset + im.tiff.byteLength);
  const ours = await rate(n, () => decode(im.tiff, { dialect: 'tiff', expectedSize: n }), check);
  const geotiff = await rate(n, () => theirLzw.decodeBlock(strip), check);
  const lzwTiff = await rate(n, () => lzwTiffDecompress(im.tiff, n), check);
  rows.push({ image: im.name, dialect: 'tiff', ours, peers: { 'geotiff.js': geotiff, 'lzw-tiff-decoder (wasm)': lzwTiff }, fastestJs: geotiff, native: native?.[2 * i] });
  // GIF image data: the bare LZW stream, and the whole file to RGBA.
  const gifuct = await rate(n, () => gifuctLzw.lzw(im.bits, im.gif, n), check);
  const oursGif = await rate(n, () => decode(im.gif, { dialect: 'gif', bits: im.bits, expectedSize: n }), check);
  const file = gifFile(im.width, im.height, im.bits, im.gif);
  const reader = new omggif.GifReader(Buffer.from(file));
  const screen = new Uint8Array(n * 4);
  const omg = await rate(n, () => reader.decodeAndBlitFrameRGBA(0, screen));
  const oursRgba = await rate(n, () => decodeGif(file).frames[0].rgba());
  rows.push({ image: im.name, dialect: `gif ${im.bits}-bit`, ours: oursGif, peers: { 'gifuct-js': gifuct }, fastestJs: gifuct, native: native?.[2 * i + 1],
    rgba: { ours: oursRgba, omggif: omg } });
}

console.log(`Node ${process.version}, median MB/s of decoded bytes (${SAMPLES} samples of ${SAMPLE_SECONDS} s)\n`);
console.log('| image | dialect | vornlzw wasm | geotiff.js | lzw-tiff-decoder (wasm) | gifuct-js | × fastest JS | native | wasm / native | file to RGBA: vornlzw | omggif | × |');
console.log('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const r of rows) {
  const p = r.peers;
  console.log(`| ${r.image} | ${r.dialect} | ${f1(r.ours)} | ${f1(p['geotiff.js'])} | ${f1(p['lzw-tiff-decoder (wasm)'])} | ${f1(p['gifuct-js'])} | ${(r.ours / r.fastestJs).toFixed(2)}× | ${f1(r.native)} | ${r.native ? (r.ours / r.native).toFixed(2) : '-'} | ${f1(r.rgba?.ours)} | ${f1(r.rgba?.omggif)} | ${r.rgba ? (r.rgba.ours / r.rgba.omggif).toFixed(2) + '×' : ''} |`);
}
const gm = (xs) => Math.exp(xs.reduce((s, x) => s + Math.log(x), 0) / xs.length);
console.log(`\ngeometric means: × fastest JavaScript decoder ${gm(rows.map((r) => r.ours / r.fastestJs)).toFixed(2)}×` +
  (native ? `, wasm / native ${gm(rows.map((r) => r.ours / r.native)).toFixed(2)}` : ''));
