// demo.test.js - the demo page in headless Chromium, one kind of file at a
// time: LZW TIFFs that libtiff's tiffcp compresses from tifffile's files
// (8-bit grey, RGB wider than the page, 1-bit bilevel in both photometrics,
// a 4-bit palette, 16-bit and float32 over narrow ranges), Pillow's
// animated GIF, a GIF written here to exercise disposal and transparency,
// and damaged files.  Each is opened through the page's file input and the
// canvas pixels are checked against the samples (mapped as a viewer shows
// them) or against Pillow's composited frames; the page is screenshotted
// for each kind, into $VORNLZW_DEMO_SCREENSHOTS (ctest sets it to
// demo-screenshots in the build folder) or a folder in the temp directory.
// Then the page opened from a file, and served without wasm/node_modules
// and without the module.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync, symlinkSync, readdirSync, copyFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { delimiter, join } from 'node:path';
import { tmpdir } from 'node:os';
import { scratch, run, python, serve, gifCodes } from './helpers.js';
import { decodeGif } from 'vornlzw';

const root = fileURLToPath(new URL('..', import.meta.url));

// Chromium from $CHROMIUM, else the first on PATH under a usual name.
function findChromium() {
  if (process.env.CHROMIUM) return existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable', 'chrome'])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  return null;
}
const chromium = findChromium();
const puppeteer = await import('puppeteer-core').then((m) => m.default, () => null);

async function launch(profileDir) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profileDir });
}

// A GIF file from frames of palette indices (codes written by gifCodes:
// literal codes only, a clear code first and an end code last).
function gifFile({ width, height, palette, loop, frames }) {
  const out = [];
  const u16 = (v) => out.push(v & 255, v >> 8);
  const bytes = (s) => out.push(...(typeof s === 'string' ? [...s].map((c) => c.charCodeAt(0)) : s));
  const size = Math.max(1, Math.ceil(Math.log2(palette.length / 3)));
  bytes('GIF89a'); u16(width); u16(height); out.push(0x80 | (size - 1), 0, 0);
  bytes(palette); for (let i = palette.length; i < 3 << size; ++i) out.push(0);
  if (loop !== undefined) { out.push(0x21, 0xff, 11); bytes('NETSCAPE2.0'); out.push(3, 1); u16(loop); out.push(0); }
  for (const f of frames) {
    out.push(0x21, 0xf9, 4, (f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)); u16(f.delay); out.push(Math.max(0, f.transparent), 0);
    out.push(0x2c); u16(f.left); u16(f.top); u16(f.width); u16(f.height); out.push(0);
    const bits = Math.max(2, size);
    const lzw = gifCodes(bits, ['clear', ...f.indices, 'end']);
    out.push(bits);
    for (let i = 0; i < lzw.length; i += 255) { const part = lzw.subarray(i, i + 255); out.push(part.length, ...part); }
    out.push(0);
  }
  out.push(0x3b);
  return new Uint8Array(out);
}

// An 8 x 8 animation, played once: red everywhere; a green square with a
// transparent pixel, disposed to transparent; a blue corner over it,
// disposed by restoring what was under it; a yellow 2 x 2 frame off the
// bottom right corner.  `screens` is the canvas after each frame.
const R = 0, G = 1, B = 2, Y = 3;
const composing = {
  file: gifFile({
    width: 8, height: 8, palette: [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0],
    frames: [
      { left: 0, top: 0, width: 8, height: 8, delay: 20, disposal: 1, transparent: -1, indices: new Array(64).fill(R) },
      { left: 2, top: 2, width: 4, height: 4, delay: 0, disposal: 2, transparent: Y, indices: [G, G, G, G, G, Y, G, G, G, G, G, G, G, G, G, G] },
      { left: 0, top: 0, width: 3, height: 3, delay: 30, disposal: 3, transparent: -1, indices: new Array(9).fill(B) },
      { left: 7, top: 7, width: 2, height: 2, delay: 30, disposal: 0, transparent: -1, indices: [Y, Y, Y, Y] },
    ],
  }),
  delays: ['0.20 s', '0.10 s', '0.30 s', '0.30 s'],
  screens: [
    ['RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR', 'RRRRRRRR'],
    ['RRRRRRRR', 'RRRRRRRR', 'RRGGGGRR', 'RRGRGGRR', 'RRGGGGRR', 'RRGGGGRR', 'RRRRRRRR', 'RRRRRRRR'],
    ['BBBRRRRR', 'BBBRRRRR', 'BBB...RR', 'RR....RR', 'RR....RR', 'RR....RR', 'RRRRRRRR', 'RRRRRRRR'],
    ['RRRRRRRR', 'RRRRRRRR', 'RR....RR', 'RR....RR', 'RR....RR', 'RR....RR', 'RRRRRRRR', 'RRRRRRRY'],
  ],
};
const RGBA = { R: [255, 0, 0, 255], G: [0, 255, 0, 255], B: [0, 0, 255, 255], Y: [255, 255, 0, 255], '.': [0, 0, 0, 0] };
const screenPixels = (rows) => new Uint8Array(rows.flatMap((row) => [...row].flatMap((c) => RGBA[c])));

// Fails at the first byte further than `tolerance` from the expected one.
function near(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, `${what}: ${actual.length} bytes against ${expected.length}`);
  for (let i = 0; i < actual.length; ++i)
    if (Math.abs(actual[i] - expected[i]) > tolerance)
      assert.fail(`${what}: pixel ${i >> 2} channel ${i & 3} is ${actual[i]}, not ${expected[i]} (pixels [${actual.subarray(i & ~3, (i & ~3) + 4)}] against [${expected.subarray(i & ~3, (i & ~3) + 4)}])`);
}

// RGBA for each pixel from a function of its index.
function rgbaOf(n, colour) {
  const out = new Uint8Array(n * 4);
  for (let i = 0; i < n; ++i) out.set(colour(i), 4 * i);
  return out;
}

// What the page shows: its state, texts, the canvas size on the page and its pixels.
async function look(page) {
  const got = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const text = (id) => document.getElementById(id).textContent;
    let pixels = '';
    if (c.width && c.height) {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < data.length; i += 8192) pixels += String.fromCharCode(...data.subarray(i, i + 8192));
    }
    const style = getComputedStyle(c);
    return {
      state: document.body.dataset.state, frame: document.body.dataset.frame, anim: document.body.dataset.anim,
      notice: text('notice'), info: text('info'), timing: text('timing'), error: text('error'), frameText: text('frame'),
      player: !document.getElementById('player').hidden, inputDisabled: document.getElementById('file').disabled,
      width: c.width, height: c.height, hidden: c.hidden, cssWidth: parseFloat(style.width), cssHeight: parseFloat(style.height),
      rendering: style.imageRendering, dpr: devicePixelRatio, room: document.getElementById('view').clientWidth, pixels: btoa(pixels),
    };
  });
  return { ...got, pixels: new Uint8Array(Buffer.from(got.pixels, 'base64')) };
}

// The frames as Chromium's own GIF decoder composites them (ImageDecoder),
// as RGBA; null where the browser has no ImageDecoder.
async function chromiumFrames(page, bytes) {
  const frames = await page.evaluate(async (data) => {
    if (typeof ImageDecoder === 'undefined') return null;
    const decoder = new ImageDecoder({ data: Uint8Array.from(atob(data), (c) => c.charCodeAt(0)), type: 'image/gif' });
    await decoder.tracks.ready;
    const out = [];
    for (let k = 0; k < decoder.tracks.selectedTrack.frameCount; ++k) {
      const { image } = await decoder.decode({ frameIndex: k });
      const c = new OffscreenCanvas(image.displayWidth, image.displayHeight);
      const ctx = c.getContext('2d');
      ctx.drawImage(image, 0, 0);
      image.close();
      const px = ctx.getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < px.length; i += 8192) s += String.fromCharCode(...px.subarray(i, i + 8192));
      out.push(btoa(s));
    }
    return out;
  }, Buffer.from(bytes).toString('base64'));
  return frames && frames.map((f) => new Uint8Array(Buffer.from(f, 'base64')));
}

async function openFile(page, file) {
  const input = await page.$('#file');
  await page.evaluate(() => { document.body.dataset.state = 'picking'; });
  await input.uploadFile(file);
  await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), { timeout: 60000 });
  return look(page);
}

// A small picture is scaled up by a whole number of device pixels, crisp;
// one wider than the page is scaled down to fit it.
function checkScale(got, what) {
  const s = got.cssWidth / got.width;
  assert.ok(Math.abs(got.cssHeight / got.height - s) < 0.01, `${what}: the aspect ratio is kept`);
  if (got.width * 2 <= got.room) {
    assert.ok(s >= 2 && Math.abs(s * got.dpr - Math.round(s * got.dpr)) < 1e-6, `${what}: shown at ${s}×, not scaled up by whole pixels`);
    assert.equal(got.rendering, 'pixelated', what);
  } else {
    assert.ok(got.cssWidth <= got.room, `${what}: ${got.cssWidth} px wide on a page ${got.room} px wide`);
  }
}

test('the demo page draws each kind of file', { skip: (!chromium && 'no Chromium on PATH (set CHROMIUM to use one elsewhere)') || (!puppeteer && 'no puppeteer-core: run npm ci in wasm/') }, async (t) => {
  const tmp = scratch('vornlzw-demo-');
  const shots = process.env.VORNLZW_DEMO_SCREENSHOTS || join(tmpdir(), 'vornlzw-demo-screenshots');
  mkdirSync(shots, { recursive: true });
  t.diagnostic(`screenshots in ${shots}`);
  const server = await serve(root);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await launch(tmp.path('profile'));
  t.after(async () => {
    await browser.close();
    server.close();
    tmp.remove();
  });

  const dir = tmp.path('files');
  mkdirSync(dir);
  run(python, [join(root, 'test', 'make-demo-files.py'), dir]);
  const file = (name) => join(dir, name);
  const raw = (name) => new Uint8Array(readFileSync(file(name)));
  for (const [name, how] of [['grey8', 'lzw:2'], ['rgb', 'lzw:2'], ['bilevel-blackiszero', 'lzw'], ['bilevel-whiteiszero', 'lzw'],
    ['palette4', 'lzw'], ['grey16', 'lzw:2'], ['float32', 'lzw:3']])
    run('tiffcp', ['-c', how, ...(name === 'rgb' ? ['-t', '-w', '256', '-l', '64'] : []), file(`${name}.tif`), file(`${name}-lzw.tif`)]);
  writeFileSync(file('composing.gif'), composing.file);

  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 700 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(`${base}/demo/`);
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
  assert.equal((await look(page)).notice, '', 'no notice when everything is installed');
  const shoot = (name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });

  await t.test('TIFFs: the canvas holds the samples mapped as a viewer shows them', async () => {
    const grey = raw('grey8.raw'), rgb = raw('rgb.raw'), bits = raw('bilevel.raw'), index = raw('palette4.raw'), colours = raw('palette4-colours.raw');
    const grey16 = new Uint16Array(raw('grey16.raw').buffer), float = new Float32Array(raw('float32.raw').buffer);
    const stretch = (v, lo, hi) => Math.round(((v - lo) * 255) / (hi - lo));
    const floats = float.filter(Number.isFinite);
    const fLo = Math.min(...floats), fHi = Math.max(...floats);
    const cases = [
      { name: 'grey8', w: 64, h: 48, info: /8-bit grey \(BlackIsZero\)/, expect: (i) => [grey[i], grey[i], grey[i], 255] },
      { name: 'rgb', w: 1000, h: 120, info: /tiled; 8-bit RGB/, expect: (i) => [...rgb.subarray(3 * i, 3 * i + 3), 255] },
      { name: 'bilevel-blackiszero', w: 64, h: 48, info: /1-bit bilevel, BlackIsZero: 0 is black/, expect: (i) => (bits[i] ? [255, 255, 255, 255] : [0, 0, 0, 255]) },
      { name: 'bilevel-whiteiszero', w: 64, h: 48, info: /1-bit bilevel, WhiteIsZero: 0 is white/, expect: (i) => (bits[i] ? [0, 0, 0, 255] : [255, 255, 255, 255]) },
      { name: 'palette4', w: 64, h: 32, info: /4-bit palette, colours from its ColorMap \(16 entries\)/, expect: (i) => [...colours.subarray(3 * index[i], 3 * index[i] + 3), 255] },
      { name: 'grey16', w: 64, h: 48, info: /16-bit grey .*values 1000 to 4000/, tolerance: 1, expect: (i) => { const v = stretch(grey16[i], 1000, 4000); return [v, v, v, 255]; } },
      { name: 'float32', w: 64, h: 48, info: /32-bit float .*values -2\.5 to 7\.5.*; 64 pixels without a value/, tolerance: 1,
        expect: (i) => { if (Number.isNaN(float[i])) return [0, 0, 0, 0]; const v = stretch(float[i], fLo, fHi); return [v, v, v, 255]; } },
    ];
    for (const c of cases) {
      const got = await openFile(page, file(`${c.name}-lzw.tif`));
      await shoot(c.name);
      assert.equal(got.state, 'done', `${c.name}: ${got.error}`);
      assert.deepEqual([got.width, got.height], [c.w, c.h], c.name);
      assert.match(got.info, c.info, c.name);
      near(got.pixels, rgbaOf(c.w * c.h, c.expect), c.tolerance ?? 0, c.name);
      checkScale(got, c.name);
      // One figure per decoder, the median of repeated runs.
      assert.match(got.timing, /^decode: vornlzw [\d.]+ ms, geotiff\.js [\d.]+ ms per run \(medians, (\d+) and (\d+) runs\): /, c.name);
      const [, a, b] = got.timing.match(/\((?:medians), (\d+) and (\d+) runs\)/);
      assert.ok(+a >= 5 && +b >= 5, `${c.name}: ${got.timing}`);
    }
    // The two bilevel files hold the same samples: each shows both colours, swapped.
    assert.ok(bits.includes(0) && bits.includes(1));
  });

  await t.test("an animated GIF plays its frames, as Pillow composites them, and loops", async () => {
    const got = await openFile(page, file('anim.gif'));
    assert.equal(got.state, 'done', got.error);
    assert.match(got.info, /GIF 48 × 32, 6 frames; loops forever/);
    checkScale(got, 'anim.gif');
    assert.ok(got.player);
    const frames = Array.from({ length: 6 }, (_, k) => raw(`anim-${k}.rgba`));
    const browser = await chromiumFrames(page, raw('anim.gif'));
    if (browser) browser.forEach((f, k) => near(f, frames[k], 0, `Pillow's frame ${k} against Chromium's ImageDecoder`));
    // Every frame, each as Pillow composites it, and back to the first.
    const seen = new Set();
    let wrapped = false;
    let last = got;
    for (let polls = 0; !(seen.size === 6 && wrapped); ++polls) {
      assert.ok(polls < 60, `frames seen: ${[...seen]}, wrapped: ${wrapped}`);
      assert.equal(last.anim, 'playing', `at frame ${last.frame}`);
      near(last.pixels, frames[+last.frame], 0, `frame ${last.frame}`);
      seen.add(last.frame);
      if (seen.size === 3) await shoot('anim');
      await page.waitForFunction((f) => document.body.dataset.frame !== f, { timeout: 5000 }, last.frame);
      const next = await look(page);
      if (+next.frame < +last.frame) wrapped = true;
      last = next;
    }
  });

  await t.test('disposal, transparency, clipping and delays, as Chromium composites them; played once', async (t) => {
    let got = await openFile(page, file('composing.gif'));
    assert.equal(got.state, 'done', got.error);
    assert.match(got.info, /GIF 8 × 8, 4 frames; plays once/);
    await page.waitForFunction(() => document.body.dataset.anim === 'ended', { timeout: 10000 });
    got = await look(page);
    assert.equal(got.frame, '3');
    near(got.pixels, screenPixels(composing.screens[3]), 0, 'the last frame, where the animation stops');
    await shoot('composing');
    const browser = await chromiumFrames(page, composing.file);
    if (!browser) t.diagnostic('no ImageDecoder: the frames are not compared with Chromium\'s own');
    // Stepping on starts over from a clear screen.
    for (let k = 0; k < 4; ++k) {
      await page.click('#step');
      got = await look(page);
      assert.equal(got.frame, String(k));
      assert.equal(got.anim, 'paused');
      near(got.pixels, screenPixels(composing.screens[k]), 0, `frame ${k}`);
      if (browser) near(got.pixels, browser[k], 0, `frame ${k} against Chromium's ImageDecoder`);
      assert.match(got.frameText, new RegExp(`^frame ${k + 1} of 4, ${composing.delays[k]}`));
    }
    checkScale(got, 'composing.gif');
  });

  await t.test("decodeGif's composites match Chromium's: disposal 4 restores like 3, the screen widens to hold the first frame", async (t) => {
    const rgby = [255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0];
    const frame = (left, top, width, height, indices, disposal = 0) => ({ left, top, width, height, indices, disposal, transparent: -1, delay: 10 });
    const cases = [
      // At frame 2, pixel (0,0) is red again: frame 1 (green, disposal 4) was undone.
      { name: 'disposal 4', width: 2, height: 1, frames: [frame(0, 0, 2, 1, [0, 0], 1), frame(0, 0, 1, 1, [1], 4), frame(1, 0, 1, 1, [2])], canvas: [2, 1] },
      // A 0x0 screen: the canvas is 4x3, the frame at (1,1).
      { name: '0x0 screen', width: 0, height: 0, frames: [frame(1, 1, 3, 2, [1, 1, 1, 2, 2, 2])], canvas: [4, 3] },
      // The first frame widens the screen; the second is clipped.
      { name: 'first frame wider', width: 3, height: 2, frames: [frame(2, 0, 2, 1, [1, 1]), frame(3, 1, 2, 2, [2, 2, 2, 2])], canvas: [4, 2] },
    ];
    for (const c of cases) {
      const bytes = gifFile({ width: c.width, height: c.height, palette: rgby, frames: c.frames });
      const g = decodeGif(bytes, { composite: true });
      assert.deepEqual([g.width, g.height], [c.width, c.height], `${c.name}: the file's own screen`);
      assert.deepEqual([g.canvasWidth, g.canvasHeight], c.canvas, c.name);
      const browser = await chromiumFrames(page, bytes);
      if (!browser) { t.diagnostic('no ImageDecoder: the composites are not compared with Chromium\'s own'); return; }
      assert.equal(browser.length, g.frames.length, c.name);
      browser.forEach((f, k) => near(g.frames[k].composite, f, 0, `${c.name}: frame ${k} against Chromium's ImageDecoder`));
    }
  });

  await t.test('a file dropped anywhere on the page opens; zoom 1:1', async () => {
    await page.evaluate(() => { document.body.dataset.state = 'dropping'; });
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'dropped.tif', { type: 'image/tiff' }));
      document.querySelector('h1').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, Buffer.from(raw('palette4-lzw.tif')).toString('base64'));
    await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), { timeout: 60000 });
    let got = await look(page);
    assert.equal(got.state, 'done', got.error);
    assert.match(got.info, /^dropped\.tif, \d+ bytes: TIFF 64 × 32/);
    await page.select('#zoom', '1');
    got = await look(page);
    assert.deepEqual([got.cssWidth, got.cssHeight], [64, 32]);
    await page.select('#zoom', 'fit');
  });

  await t.test('a damaged or foreign file clears the picture and says why', async () => {
    // The grey TIFF with its LZW data overwritten after the first 4 bytes.
    const tiff = raw('grey8-lzw.tif');
    const view = new DataView(tiff.buffer);
    const ifd = view.getUint32(4, true);
    let strip = 0;
    for (let e = ifd + 2; e < ifd + 2 + 12 * view.getUint16(ifd, true); e += 12)
      if (view.getUint16(e, true) === 273) strip = view.getUint32(e + 8, true);
    assert.ok(strip > 0);
    tiff.fill(0xff, strip + 4, strip + 40);
    writeFileSync(file('damaged.tif'), tiff);
    writeFileSync(file('notes.txt'), 'hello, world\n');
    writeFileSync(file('cut.gif'), 'GIF89a\x10\x00');
    const cases = [
      { name: 'damaged.tif', before: 'palette4-lzw.tif', error: /^damaged\.tif: .*invalid (LZW )?code at input byte 4/ },
      { name: 'notes.txt', before: 'grey16-lzw.tif', error: /^notes\.txt: not a GIF or TIFF file \(it starts with 68 65 6c 6c\)/ },
      { name: 'cut.gif', before: 'anim.gif', error: /^cut\.gif: .*logical screen descriptor is truncated/ },
    ];
    for (const c of cases) {
      copyFileSync(file(c.before), file(`before-${c.name}-${c.before}`));
      const before = await openFile(page, file(`before-${c.name}-${c.before}`));
      assert.equal(before.state, 'done', before.error);
      const got = await openFile(page, file(c.name));
      if (c.name === 'damaged.tif') await shoot('error');
      assert.equal(got.state, 'error', c.name);
      assert.match(got.error, c.error);
      assert.deepEqual([got.hidden, got.width, got.height, got.info, got.timing, got.player, got.frame],
        [true, 0, 0, '', '', false, undefined], `${c.name}: the previous picture and caption are gone`);
    }
    const after = await openFile(page, file('grey8-lzw.tif'));
    assert.deepEqual([after.state, after.error], ['done', '']);
  });
  assert.deepEqual(problems, []);

  // The page served without wasm/node_modules, and without the module too.
  const bare = tmp.path('bare');
  mkdirSync(join(bare, 'lib'), { recursive: true });
  symlinkSync(join(root, 'demo'), join(bare, 'demo'));
  for (const name of readdirSync(join(root, 'lib')).filter((n) => n.endsWith('.js'))) symlinkSync(join(root, 'lib', name), join(bare, 'lib', name));
  const bareServer = await serve(bare);
  t.after(() => bareServer.close());
  const barePage = await browser.newPage();
  const bareBase = `http://127.0.0.1:${bareServer.address().port}`;

  await t.test('opened from a file the page says to serve it over HTTP', async () => {
    await barePage.goto(`file://${join(root, 'demo', 'index.html')}`);
    const got = await look(barePage);
    assert.match(got.notice, /does not work from file:\/\/.*Serve the wasm\/ folder over HTTP/);
  });

  await t.test('without the WebAssembly module the page says to build it', async () => {
    await barePage.goto(`${bareBase}/demo/`);
    await barePage.waitForFunction(() => document.body.dataset.state === 'unavailable', { timeout: 20000 });
    const got = await look(barePage);
    assert.match(got.notice, /WebAssembly module did not load .*Build it with sh wasm\/build\.sh/);
    assert.equal(got.inputDisabled, true);
    await barePage.screenshot({ path: join(shots, 'no-module.png'), fullPage: true });
  });

  await t.test('without node_modules GIFs open and the page says what to run', async () => {
    symlinkSync(join(root, 'lib', 'vornlzw.wasm'), join(bare, 'lib', 'vornlzw.wasm'));
    await barePage.goto(`${bareBase}/demo/`);
    await barePage.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });
    let got = await look(barePage);
    assert.match(got.notice, /geotiff\.js and omggif are not installed in wasm\/node_modules: GIFs open, but TIFF files cannot be opened.*Run npm ci in wasm\//);
    await barePage.screenshot({ path: join(shots, 'no-node-modules.png'), fullPage: true });
    got = await openFile(barePage, file('composing.gif'));
    assert.equal(got.state, 'done', got.error);
    assert.match(got.timing, /^decode: vornlzw [\d.]+ ms per run \(median, \d+ runs\); install omggif to compare/);
    got = await openFile(barePage, file('grey8-lzw.tif'));
    assert.equal(got.state, 'error');
    assert.match(got.error, /geotiff\.js, which is not installed: run npm ci in wasm\//);
  });
});
