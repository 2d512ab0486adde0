// geotiff-pool-page.js - the page of the geotiff.js Pool's browser test
// (geotiff-pool.test.js) and benchmark (bench/pool.js), bundled with
// esbuild beside vornlzw/geotiff-worker (bundleForBrowser in helpers.js), as
// a user's esbuild build bundles a page that reads TIFFs with a Pool of
// vornlzw workers.  geotiff.js's LZW stays registered on the page, so LZW
// goes to a Pool's workers: vornlzw's (createGeotiffWorker) or geotiff.js's
// own (its default workers); without a Pool, geotiff.js decodes on the page.
// The test and the benchmark call globalThis.poolPage through puppeteer.
import { fromArrayBuffer, Pool } from 'geotiff';
import { createGeotiffWorker } from 'vornlzw/geotiff';

const pools = new Map();
function pool(workers, size) {
  if (!size) return undefined;
  const key = `${workers} ${size}`;
  if (!pools.has(key)) pools.set(key, workers === 'vornlzw' ? new Pool(size, createGeotiffWorker) : new Pool(size));
  return pools.get(key);
}

const images = new Map();
async function image(url) {
  if (!images.has(url)) images.set(url, await (await fromArrayBuffer(await (await fetch(url)).arrayBuffer())).getImage());
  return images.get(url);
}

function base64(raster) {
  const bytes = new Uint8Array(raster.buffer, raster.byteOffset, raster.byteLength);
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(s);
}

globalThis.poolPage = {
  /** The interleaved raster of `url` read with `size` workers of `workers` ('vornlzw' or 'geotiff.js'; 0: none), as base64 and its type's name, or the error's message. */
  async read(url, workers, size) {
    try {
      const raster = await (await image(url)).readRasters({ interleave: true, pool: pool(workers, size) });
      return { type: raster.constructor.name, bytes: base64(raster) };
    } catch (e) {
      return { error: e.message };
    }
  },

  /** Milliseconds of each of `runs` reads of `url` (after one read not counted). */
  async time(url, workers, size, runs) {
    const im = await image(url);
    const options = { interleave: true, pool: pool(workers, size) };
    await im.readRasters(options);
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const start = performance.now();
      await im.readRasters(options);
      times.push(performance.now() - start);
    }
    return times;
  },

  async destroy() {
    for (const p of pools.values()) await p.destroy();
    pools.clear();
  },
};
document.title = 'ready';
