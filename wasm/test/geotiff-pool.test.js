// geotiff-pool.test.js - geotiff.js's worker Pool with vornlzw/geotiff-worker,
// on TIFF files that libtiff's tiffcp writes in the test run (LZW strips and
// tiles, with and without predictor 2, 8- and 16-bit, planar; and a Deflate
// file, which the same workers decode with geotiff.js's decoder): the
// rasters equal geotiff.js's own read without a Pool and the generated
// samples, in Node (worker threads from createGeotiffWorker(), and from the
// web-worker package that geotiff.js's own Pool uses in Node) and in
// Debian's headless Chromium (the page and the worker bundled with esbuild).
// A strip with damaged codes, which geotiff.js's own decoder turns into
// wrong pixels without a word, fails the read with vornlzw's message: the
// workers decode LZW with vornlzw.  In Node, a read whose worker thread ends
// fails too; and registerGeotiff's preferWorker decides whether LZW goes to
// the Pool.
import test from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { addDecoder, fromArrayBuffer, getDecoder, Pool } from 'geotiff';
import WebWorker from 'web-worker';
import { VornLzwDecoder, createGeotiffWorker, registerGeotiff } from 'vornlzw/geotiff';
import { photoTiff, scratch, sameBytes, openPoolPage, chromiumPath } from './helpers.js';

const W = 203, H = 157;
const layouts = [
  { name: '8-bit grey, LZW strips of 16 rows', bands: 1, tiffcp: ['-c', 'lzw', '-r', '16'] },
  { name: '8-bit RGB, LZW 64x64 tiles, predictor 2', bands: 3, tiffcp: ['-c', 'lzw:2', '-t', '-w', '64', '-l', '64'] },
  { name: '16-bit grey, LZW strips, predictor 2', bands: 1, bits: 16, tiffcp: ['-c', 'lzw:2', '-r', '10'] },
  { name: '8-bit 3 bands planar, LZW tiles', bands: 3, tiffcp: ['-c', 'lzw', '-p', 'separate', '-t', '-w', '64', '-l', '64'] },
  { name: '8-bit RGB, Deflate strips (geotiff.js\'s decoder in the same workers)', bands: 3, tiffcp: ['-c', 'zip', '-r', '32'] },
];

async function makeFiles(dir) {
  const files = layouts.map((l, i) => ({ ...l, file: `f${i}.tif`, ...photoTiff(dir, `f${i}`, { width: W, height: H, seed: 40 + i, ...l }) }));
  return { files, damaged: await damagedStrip(dir) };
}

// One LZW strip with eight bytes of its codes overwritten with all-ones:
// codes beyond the table, which vornlzw refuses.
async function damagedStrip(dir) {
  const { bytes } = photoTiff(dir, 'damaged', { width: 64, height: 32, bands: 1, tiffcp: ['-c', 'lzw', '-r', '32'] });
  const image = await (await fromArrayBuffer(bytes.slice().buffer)).getImage();
  const [offset] = await image.fileDirectory.loadValue('StripOffsets');
  bytes.fill(0xff, offset + 8, offset + 16);
  return { file: 'damaged.tif', bytes };
}

async function readRaster(bytes, options = {}) {
  const tiff = await fromArrayBuffer(bytes.slice().buffer);
  return (await tiff.getImage()).readRasters({ interleave: true, ...options });
}

const nodeWorkers = [
  ['worker threads of createGeotiffWorker()', createGeotiffWorker],
  ['web-worker Workers (as geotiff.js\'s Pool makes in Node)', () => new WebWorker(import.meta.resolve('vornlzw/geotiff-worker'), { type: 'module' })],
];

test('a geotiff.js Pool of vornlzw workers in Node reads the rasters geotiff.js reads alone', async (t) => {
  const tmp = scratch('vornlzw-pool-');
  t.after(() => tmp.remove());
  const { files, damaged } = await makeFiles(tmp.dir);
  const alone = [];
  for (const f of files) alone.push(await readRaster(f.bytes));

  for (const [how, createWorker] of nodeWorkers) {
    await t.test(how, async (tt) => {
      const pool = new Pool(2, createWorker);
      tt.after(() => pool.destroy());
      for (const [i, f] of files.entries()) {
        const raster = await readRaster(f.bytes, { pool });
        assert.equal(raster.constructor, alone[i].constructor, f.name);
        sameBytes(raster, alone[i], `${f.name}: against geotiff.js alone`);
        sameBytes(raster, f.samples, `${f.name}: against the generated samples`);
      }
      await assert.rejects(readRaster(damaged.bytes, { pool }), /^Error: vornlzw: invalid LZW code/);
      // Every file at once: the jobs spread over both workers.
      const all = await Promise.all(files.map((f) => readRaster(f.bytes, { pool })));
      for (const [i, raster] of all.entries()) sameBytes(raster, alone[i], `${files[i].name}, read with the others`);
    });
  }
});

test('reads in flight fail when their worker thread ends', { timeout: 60000 }, async (t) => {
  const tmp = scratch('vornlzw-pool-');
  t.after(() => tmp.remove());
  const { bytes } = photoTiff(tmp.dir, 'strips', { width: W, height: H, bands: 1, tiffcp: ['-c', 'lzw', '-r', '8'] });
  // The thread is terminated as the first block is posted to it: that job
  // and the later ones (posted to the ended thread) are answered with the reason.
  const pool = new Pool(1, () => {
    const worker = createGeotiffWorker();
    const post = worker.postMessage.bind(worker);
    worker.postMessage = (message, transfer) => {
      post(message, transfer);
      worker.terminate();
    };
    return worker;
  });
  t.after(() => pool.destroy());
  await assert.rejects(readRaster(bytes, { pool }), /^Error: vornlzw: the worker thread ended before decoding the block: it was terminated/);
});

test('registerGeotiff on the main thread: LZW goes to the Pool only with preferWorker', async (t) => {
  const tmp = scratch('vornlzw-pool-');
  const theirs = (await getDecoder(5, {})).constructor;
  const pool = new Pool(2, createGeotiffWorker);
  let calls = 0;
  const original = VornLzwDecoder.prototype.decodeBlock;
  VornLzwDecoder.prototype.decodeBlock = function (buffer) { ++calls; return original.call(this, buffer); };
  t.after(async () => {
    VornLzwDecoder.prototype.decodeBlock = original;
    addDecoder(5, () => Promise.resolve(theirs));
    await pool.destroy();
    tmp.remove();
  });
  const { bytes, samples } = photoTiff(tmp.dir, 'grey', { width: W, height: H, bands: 1, tiffcp: ['-c', 'lzw:2', '-r', '16'] });
  const cases = [
    { options: {}, pool: true, here: true },
    { options: { preferWorker: true }, pool: true, here: false },
    { options: { preferWorker: true }, pool: false, here: true },
  ];
  for (const c of cases) {
    registerGeotiff(addDecoder, c.options);
    const before = calls;
    sameBytes(await readRaster(bytes, c.pool ? { pool } : {}), samples, JSON.stringify(c));
    assert.equal(calls > before, c.here, `${JSON.stringify(c)}: decoded on the main thread`);
  }
});

// A worker that listened only after loading the WebAssembly module would lose
// the first jobs in Chromium and leave the reads pending: the time limit
// turns that into a failure.
test('a geotiff.js Pool of vornlzw workers in headless Chromium', { skip: !existsSync(chromiumPath) && `no ${chromiumPath}`, timeout: 120000 }, async (t) => {
  const tmp = scratch('vornlzw-pool-browser-');
  const { files, damaged } = await makeFiles(tmp.dir);
  const { page, problems, close } = await openPoolPage(tmp.path('site'), Object.fromEntries([...files, damaged].map((f) => [f.file, f.bytes])),
    tmp.path('profile'));
  t.after(async () => {
    await close();
    tmp.remove();
  });
  const read = async (file, workers, size) => {
    const r = await page.evaluate((...args) => globalThis.poolPage.read(...args), file, workers, size);
    return r.error ? r : { type: r.type, bytes: new Uint8Array(Buffer.from(r.bytes, 'base64')) };
  };

  for (const f of files) {
    await t.test(f.name, async () => {
      const alone = await read(f.file, 'geotiff.js', 0);
      const ours = await read(f.file, 'vornlzw', 2);
      assert.equal(ours.error, undefined);
      assert.equal(ours.type, f.bits === 16 ? 'Uint16Array' : 'Uint8Array');
      sameBytes(ours.bytes, alone.bytes, 'against geotiff.js alone');
      sameBytes(ours.bytes, f.samples, 'against the generated samples');
    });
  }
  await t.test('a damaged LZW strip fails with vornlzw\'s message', async () => {
    assert.match((await read(damaged.file, 'vornlzw', 2)).error, /^vornlzw: invalid LZW code/);
  });
  await page.evaluate(() => globalThis.poolPage.destroy());
  assert.deepEqual(problems, []);
});
