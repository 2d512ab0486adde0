// browser.js - runs the benchmark's measurements in Debian's headless
// Chromium for bench.js --browser: serves wasm/ on 127.0.0.1, opens
// page.html, hands it the streams and returns its rows.
import { fileURLToPath } from 'node:url';
import { scratch, serve, launchChromium } from '../test/helpers.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const b64 = (u8) => Buffer.from(u8.buffer, u8.byteOffset, u8.byteLength).toString('base64');

export async function runInChromium(images, options) {
  const tmp = scratch('vornlzw-bench-browser-');
  const server = await serve(root);
  const browser = await launchChromium(tmp.path('profile'));
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error(`page: ${e.message}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/bench/page.html`);
    await page.waitForFunction(() => window.benchReady === true, { timeout: 30000 });
    const payload = images.map((im) => ({ name: im.name, width: im.width, height: im.height, bits: im.bits, data: b64(im.data), tiff: b64(im.tiff), gif: b64(im.gif) }));
    page.setDefaultTimeout(0);
    const rows = await page.evaluate((p, o) => window.runBench(p, o), payload, options);
    return { version: (await browser.version()).replace(/^[^/]*\//, ''), rows };
  } finally {
    await browser.close();
    server.close();
    tmp.remove();
  }
}
