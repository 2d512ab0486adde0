// browser.test.js - the demo page in Debian's Chromium, headless, driven by
// puppeteer-core: a tiny static server on 127.0.0.1 serves wasm/, the test
// picks a GIF and an LZW TIFF through the page's file input, and checks the
// canvas pixels against the expected image and that the timing line is
// shown.  The module also loads and decodes in a module worker.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import omggif from 'omggif';
import { scratch, run, photo, python, sameBytes, openInChromium, chromiumPath as chromium } from './helpers.js';

const root = fileURLToPath(new URL('..', import.meta.url));

test('the demo page in headless Chromium', { skip: !existsSync(chromium) && `no ${chromium}` }, async (t) => {
  const tmp = scratch('vornlzw-browser-');
  const { page, problems, close } = await openInChromium(root, '/demo/', tmp.path('profile'));
  t.after(async () => {
    await close();
    tmp.remove();
  });
  await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });

  const pick = async (file) => {
    const input = await page.$('#file');
    await page.evaluate(() => { document.body.dataset.state = 'picking'; });
    await input.uploadFile(file);
    await page.waitForFunction(() => ['done', 'error'].includes(document.body.dataset.state), { timeout: 30000 });
    const got = await page.evaluate(() => {
      const c = document.getElementById('canvas');
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
      return { state: document.body.dataset.state, error: document.getElementById('error').textContent,
        timing: document.getElementById('timing').textContent, width: c.width, height: c.height, pixels: btoa(s) };
    });
    return { ...got, pixels: new Uint8Array(Buffer.from(got.pixels, 'base64')) };
  };

  await t.test('a GIF: the first frame as omggif blits it', async () => {
    run(python, [join(root, 'test', 'make-gifs.py'), tmp.dir]);
    const file = tmp.path('still-16.gif');
    const got = await pick(file);
    assert.equal(got.state, 'done', got.error);
    const reader = new omggif.GifReader(readFileSync(file));
    const expected = new Uint8Array(reader.width * reader.height * 4);
    reader.decodeAndBlitFrameRGBA(0, expected);
    assert.deepEqual([got.width, got.height], [reader.width, reader.height]);
    sameBytes(got.pixels, expected, 'canvas');
    assert.match(got.timing, /^decode: vornlzw [\d.]+ ms, omggif [\d.]+ ms/);
  });

  await t.test('an LZW TIFF with predictor 2, tiled: the RGB samples', async () => {
    const W = 150, H = 100;
    const samples = photo(W, H, 3);
    writeFileSync(tmp.path('rgb.raw'), samples);
    run('raw2tiff', ['-M', '-w', String(W), '-l', String(H), '-b', '3', '-p', 'rgb', '-c', 'none', tmp.path('rgb.raw'), tmp.path('rgb.tif')]);
    run('tiffcp', ['-c', 'lzw:2', '-t', '-w', '64', '-l', '64', tmp.path('rgb.tif'), tmp.path('lzw.tif')]);
    const got = await pick(tmp.path('lzw.tif'));
    assert.equal(got.state, 'done', got.error);
    const expected = new Uint8Array(W * H * 4);
    for (let i = 0; i < W * H; ++i) expected.set([samples[3 * i], samples[3 * i + 1], samples[3 * i + 2], 255], 4 * i);
    assert.deepEqual([got.width, got.height], [W, H]);
    sameBytes(got.pixels, expected, 'canvas');
    assert.match(got.timing, /^decode: vornlzw [\d.]+ ms, geotiff\.js [\d.]+ ms/);
  });

  await t.test('the module in a module worker', async () => {
    const result = await page.evaluate(async () => {
      const code = `import { encode, decode } from '${location.origin}/lib/vornlzw.js';
        const data = new Uint8Array(100000).map((_, i) => (i * 31) >> 7);
        const back = decode(encode(data, { dialect: 'gif' }), { dialect: 'gif' });
        postMessage(back.length === data.length && back.every((v, i) => v === data[i]));`;
      const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
      const worker = new Worker(url, { type: 'module' });
      return new Promise((resolve) => { worker.onmessage = (e) => resolve(e.data); worker.onerror = (e) => resolve(`error: ${e.message}`); });
    });
    assert.equal(result, true);
  });
  assert.deepEqual(problems, []);
});
