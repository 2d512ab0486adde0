// geotiff-pool-page.js - the page of the geotiff.js Pool's browser test and
// benchmark: geotiff-pool-reads.js on files fetched from the page's folder,
// bundled with esbuild beside vornlzw/geotiff-worker (bundleForBrowser in
// helpers.js) as a user's esbuild build bundles a page that reads TIFFs with
// a Pool of vornlzw workers.  Puppeteer calls globalThis.poolPage: read()
// gives the raster as base64 (or the error's message), time() as it is.
import { poolReads } from './geotiff-pool-reads.js';

const reads = poolReads(async (name) => (await fetch(name)).arrayBuffer());

function base64(raster) {
  const bytes = new Uint8Array(raster.buffer, raster.byteOffset, raster.byteLength);
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(s);
}

globalThis.poolPage = {
  async read(name, decoder, workers) {
    const raster = await reads.read(name, decoder, workers);
    return raster instanceof Error ? { error: raster.message } : { type: raster.constructor.name, bytes: base64(raster) };
  },
  time: reads.time,
  destroy: reads.destroy,
};
document.title = 'ready';
