// helpers.js - what the Node tests share: generated images like the main
// benchmark's (photo-like gradient and noise, flat palette graphics, noise),
// a scratch folder, running the libtiff, giflib and Python tools (and TIFF
// files of generated samples written with them), a GIF code writer for
// crafting streams the library's encoder never writes, and the browser
// side: a static server, esbuild bundles, Debian's Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A small deterministic generator (xorshift32), so that every run sees the same images.
export function random(seed = 1) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
}

// Photo-like samples: smooth gradients with a little noise, `bands` interleaved.
export function photo(width, height, bands = 1, maxValue = 255, seed = 7) {
  const r = random(seed);
  const out = maxValue > 255 ? new Uint16Array(width * height * bands) : new Uint8Array(width * height * bands);
  for (let y = 0, i = 0; y < height; ++y)
    for (let x = 0; x < width; ++x)
      for (let b = 0; b < bands; ++b, ++i) {
        const v = (0.5 + 0.25 * Math.sin((x + 13 * b) / 37) + 0.2 * Math.cos((y - 7 * b) / 23)) * maxValue + (r() - 0.5) * maxValue * 0.06;
        out[i] = Math.max(0, Math.min(maxValue, Math.round(v)));
      }
  return out;
}

// Palette graphics: flat rectangles of `colours` indices.
export function graphics(width, height, colours, seed = 3) {
  const r = random(seed);
  const out = new Uint8Array(width * height);
  for (let k = 0; k < 40; ++k) {
    const x0 = Math.floor(r() * width), y0 = Math.floor(r() * height);
    const w = 1 + Math.floor(r() * width / 3), h = 1 + Math.floor(r() * height / 3);
    const c = Math.floor(r() * colours);
    for (let y = y0; y < Math.min(height, y0 + h); ++y) out.fill(c, y * width + x0, y * width + Math.min(width, x0 + w));
  }
  return out;
}

// Uniform noise below `limit`.
export function noise(length, limit = 256, seed = 11) {
  const r = random(seed);
  const out = new Uint8Array(length);
  for (let i = 0; i < length; ++i) out[i] = Math.floor(r() * limit);
  return out;
}

export function scratch(prefix = 'vornlzw-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function run(command, args, options = {}) {
  return execFileSync(command, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
}

// A TIFF of photo-like samples (`bands` of 8 or 16 bits) as libtiff writes
// it: raw2tiff makes the uncompressed file, tiffcp rewrites it with the
// `tiffcp` options (compression, strips or tiles, planar configuration).
// Returns the samples, the file's path and its bytes.
export function photoTiff(dir, name, { width, height, bands, bits = 8, tiffcp, seed = 7 }) {
  const samples = photo(width, height, bands, bits === 16 ? 65535 : 255, seed);
  const raw = join(dir, `${name}.raw`), plain = join(dir, `${name}-plain.tif`), path = join(dir, `${name}.tif`);
  writeFileSync(raw, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
  run('raw2tiff', ['-M', '-w', String(width), '-l', String(height), '-b', String(bands), '-d', bits === 16 ? 'short' : 'byte',
    '-p', bands >= 3 ? 'rgb' : 'minisblack', '-c', 'none', raw, plain]);
  run('tiffcp', [...tiffcp, plain, path]);
  rmSync(raw);
  rmSync(plain);
  return { samples, path, bytes: new Uint8Array(readFileSync(path)) };
}

// Debian's Python, which has Pillow (python3-pil), whatever python3 is first on PATH.
export const python = '/usr/bin/python3';

// Writes GIF LZW codes (least significant bit first) for `bits`-bit roots,
// tracking the code width as a decoder does: every code after the first
// one following a clear code adds a table entry until the table holds 4096,
// and the width grows when the next entry reaches 2^width (up to 12 bits).
// Only root codes, clear and end are written, so the decoded bytes are the
// literal codes themselves.
export function gifCodes(bits, codes) {
  const clear = 1 << bits;
  const bytes = [];
  let acc = 0, nacc = 0;
  let width, next, sinceClear;
  const reset = () => { width = bits + 1; next = clear + 2; sinceClear = 0; };
  const put = (code) => {
    acc |= code << nacc;
    nacc += width;
    while (nacc >= 8) { bytes.push(acc & 255); acc >>>= 8; nacc -= 8; }
  };
  reset();
  for (const code of codes) {
    if (code === 'clear') { put(clear); reset(); continue; }
    if (code === 'end') { put(clear + 1); continue; }
    put(code);
    if (sinceClear++ > 0 && next < 4096) {
      ++next;
      if (next === 1 << width && width < 12) ++width;
    }
  }
  if (nacc > 0) bytes.push(acc & 255);
  return new Uint8Array(bytes);
}

// A GIF file around one frame's LZW data, with the sub-block framing.
export function gifAround(width, height, minCodeSize, lzw, { trailer = true } = {}) {
  const colours = 1 << minCodeSize;
  const head = [...Buffer.from('GIF89a'), width & 255, width >> 8, height & 255, height >> 8, 0x80 | (minCodeSize - 1), 0, 0];
  for (let i = 0; i < colours; ++i) head.push(i, 255 - i, (i * 37) & 255);
  head.push(0x2c, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0, minCodeSize);
  for (let i = 0; i < lzw.length; i += 255) {
    const n = Math.min(255, lzw.length - i);
    head.push(n, ...lzw.subarray(i, i + n));
  }
  head.push(0);
  if (trailer) head.push(0x3b);
  return Uint8Array.from(head);
}

// Asserts that two typed arrays hold the same bytes, naming the first
// difference (assert.deepEqual's message on large arrays is unusable).
export function sameBytes(actual, expected, what = 'bytes') {
  const a = Buffer.from(actual.buffer, actual.byteOffset, actual.byteLength);
  const e = Buffer.from(expected.buffer, expected.byteOffset, expected.byteLength);
  if (a.equals(e)) return;
  let i = 0;
  while (i < a.length && i < e.length && a[i] === e[i]) ++i;
  throw new Error(`${what}: ${a.length} bytes against ${e.length}; first difference at byte ${i}: ${a[i]} against ${e[i]}`);
}

// A static server for `dir` on 127.0.0.1 (a free port), for the browser
// test and benchmark.  Resolves to the server; its address().port is the port.
export async function serve(dir) {
  const { createServer } = await import('node:http');
  const { readFile } = await import('node:fs/promises');
  const { normalize, extname } = await import('node:path');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json', '.map': 'application/json' };
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dir, path);
    if (file.endsWith('/')) file += 'index.html';
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Bundles `entryPoints` ({ name: module }) for browsers with esbuild as a
// user's build would (ES modules, the package's browser entries, one file
// per entry named after it) into `outdir`, with vornlzw.wasm beside them.
export async function bundleForBrowser(entryPoints, outdir) {
  const { build } = await import('esbuild');
  const wasmDir = new URL('..', import.meta.url);
  await build({ entryPoints, outdir, entryNames: '[name]', bundle: true, platform: 'browser', format: 'esm',
    absWorkingDir: fileURLToPath(wasmDir), logLevel: 'warning' });
  copyFileSync(new URL('lib/vornlzw.wasm', wasmDir), join(outdir, 'vornlzw.wasm'));
}

// Debian's Chromium, headless, through puppeteer-core (which never fetches a
// browser of its own), with a new empty profile in `profileDir`.
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';
export async function launchChromium(profileDir) {
  const { default: puppeteer } = await import('puppeteer-core');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath, headless: true, args, userDataDir: profileDir });
}

// Serves `dir` on 127.0.0.1 and opens `path` of it in headless Chromium (a
// new profile in `profileDir`), gathering the page's uncaught errors and
// console errors in `problems`.  close() ends the browser and the server.
export async function openInChromium(dir, path, profileDir) {
  const server = await serve(dir);
  const browser = await launchChromium(profileDir);
  const close = async () => {
    await browser.close();
    server.close();
  };
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    await page.goto(`http://127.0.0.1:${server.address().port}${path}`);
    return { page, browser, problems, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The geotiff.js Pool's page (geotiff-pool-page.js) bundled with
// vornlzw/geotiff-worker into `siteDir`, beside `files` ({ name: bytes }),
// open in headless Chromium and ready (openInChromium's result).
export async function openPoolPage(siteDir, files, profileDir) {
  await bundleForBrowser({ page: 'test/geotiff-pool-page.js', 'geotiff-worker': 'vornlzw/geotiff-worker' }, siteDir);
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(siteDir, name), bytes);
  writeFileSync(join(siteDir, 'index.html'), '<!doctype html><link rel="icon" href="data:,"><script type="module" src="page.js"></script>');
  const opened = await openInChromium(siteDir, '/', profileDir);
  await opened.page.waitForFunction(() => document.title === 'ready', { timeout: 20000 }).catch(async (e) => {
    await opened.close();
    throw e;
  });
  return opened;
}
