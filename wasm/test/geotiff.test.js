// geotiff.test.js - vornlzw/geotiff as geotiff.js's LZW decoder, on LZW TIFF
// files that libtiff's tiffcp writes in the test run (strips, tiles,
// predictor 2, 8- and 16-bit samples, one to four bands, chunky and planar):
// the rasters equal geotiff.js's own decode and the generated samples.
import test from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { addDecoder, fromArrayBuffer } from 'geotiff';
import { VornLzwDecoder, registerGeotiff } from 'vornlzw/geotiff';
import { photo, photoTiff, scratch, sameBytes } from './helpers.js';

const W = 203, H = 157;
const layouts = [
  { name: '8-bit grey, strips of 16 rows', bands: 1, bits: 8, tiffcp: ['-c', 'lzw', '-r', '16'] },
  { name: '8-bit grey, one strip, predictor 2', bands: 1, bits: 8, tiffcp: ['-c', 'lzw:2', '-r', String(H)] },
  { name: '8-bit RGB, strips, predictor 2', bands: 3, bits: 8, tiffcp: ['-c', 'lzw:2', '-r', '8'] },
  { name: '8-bit RGB, 64x64 tiles', bands: 3, bits: 8, tiffcp: ['-c', 'lzw', '-t', '-w', '64', '-l', '64'] },
  { name: '8-bit RGBA, tiles, predictor 2', bands: 4, bits: 8, tiffcp: ['-c', 'lzw:2', '-t', '-w', '32', '-l', '48'] },
  { name: '16-bit grey, strips, predictor 2', bands: 1, bits: 16, tiffcp: ['-c', 'lzw:2', '-r', '10'] },
  { name: '16-bit 2 bands, tiles, predictor 2', bands: 2, bits: 16, tiffcp: ['-c', 'lzw:2', '-t', '-w', '48', '-l', '32'] },
  { name: '8-bit 3 bands planar, tiles', bands: 3, bits: 8, tiffcp: ['-c', 'lzw', '-p', 'separate', '-t', '-w', '64', '-l', '64'] },
  { name: '8-bit 3 bands planar, strips, predictor 2', bands: 3, bits: 8, tiffcp: ['-c', 'lzw:2', '-p', 'separate', '-r', '20'] },
];

async function rasters(bytes) {
  const tiff = await fromArrayBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  const image = await tiff.getImage();
  return image.readRasters({ interleave: true });
}

test('geotiff.js with vornlzw reads libtiff LZW files to its own rasters', async (t) => {
  const tmp = scratch();
  t.after(() => tmp.remove());
  const files = layouts.map((l, i) => ({ ...l, ...photoTiff(tmp.dir, `lzw${i}`, { width: W, height: H, seed: 20 + i, ...l }) }));

  // geotiff.js's own LZW decoder first, then ours in its place.
  const theirs = [];
  for (const f of files) theirs.push(await rasters(f.bytes));

  let calls = 0;
  const original = VornLzwDecoder.prototype.decodeBlock;
  VornLzwDecoder.prototype.decodeBlock = function (buffer) { ++calls; return original.call(this, buffer); };
  t.after(() => { VornLzwDecoder.prototype.decodeBlock = original; });
  const registered = [];
  registerGeotiff((...args) => { registered.push(args); return addDecoder(...args); });
  assert.equal(registered.length, 1);
  assert.equal(registered[0][0], 5);
  assert.equal(await registered[0][1](), VornLzwDecoder);

  for (const [i, f] of files.entries()) {
    await t.test(f.name, async () => {
      const before = calls;
      const ours = await rasters(f.bytes);
      assert.ok(calls > before, 'our decoder was used');
      assert.equal(ours.length, W * H * f.bands);
      assert.equal(ours.constructor, theirs[i].constructor);
      sameBytes(ours, theirs[i], 'against geotiff.js');
      sameBytes(theirs[i], f.samples, 'geotiff.js against the generated samples');
    });
  }
});

test('decodeBlock does not apply the predictor and sizes its output from the tile', async () => {
  const samples = photo(40, 8, 1, 255, 5);
  // A block as geotiff.js hands it over: the strip's LZW bytes.
  const { encode } = await import('vornlzw');
  const differenced = new Uint8Array(samples);
  for (let y = 0; y < 8; ++y) for (let x = 39; x > 0; --x) differenced[y * 40 + x] = (samples[y * 40 + x] - samples[y * 40 + x - 1]) & 255;
  const block = encode(differenced, { dialect: 'tiff' });
  const d = new VornLzwDecoder({ tileWidth: 40, tileHeight: 8, predictor: 2, bitsPerSample: [8], planarConfiguration: 1, samplesPerPixel: 1 });
  const raw = new Uint8Array(await d.decodeBlock(block.buffer));
  assert.deepEqual(raw, differenced);
  const undone = new Uint8Array(await d.decode(block.buffer));
  assert.deepEqual(undone, samples);
});

// geotiff.js's own LZW decoder reads libtiff's strips but not all of those
// that vornlzw's TIFF encoder writes: on this photo-like 512 x 512 strip it
// goes wrong and, in Node 20, the process aborts (so it runs in a child
// process here).  libtiff writes its clear code when the table holds 4093
// entries and never writes codes 4093 to 4095; vornlzw's encoder fills the
// table to 4096 before its clear code, which is the likely difference.
// Marked todo until vornlzw's encoder writes strips geotiff.js reads.
test('geotiff.js\'s own LZW decoder reads strips from vornlzw\'s encoder', { todo: 'geotiff.js misreads TIFF strips whose table fills to 4096 entries before the clear code' }, async () => {
  const { encode } = await import('vornlzw');
  const tmp = scratch();
  try {
    const samples = photo(512, 512, 1, 255, 9);
    writeFileSync(tmp.path('strip.lzw'), encode(samples, { dialect: 'tiff' }));
    writeFileSync(tmp.path('raw'), samples);
    const script = `import { getDecoder } from 'geotiff';
      import { readFileSync } from 'node:fs';
      const strip = readFileSync(${JSON.stringify(tmp.path('strip.lzw'))});
      const d = await getDecoder(5, { tileWidth: 512, tileHeight: 512, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 });
      const out = Buffer.from(await d.decodeBlock(strip.buffer.slice(strip.byteOffset, strip.byteOffset + strip.length)));
      process.exit(out.subarray(0, 512 * 512).equals(readFileSync(${JSON.stringify(tmp.path('raw'))})) ? 0 : 1);`;
    const { spawnSync } = await import('node:child_process');
    const r = spawnSync(process.execPath, ['--max-old-space-size=200', '--input-type=module', '-e', script], { cwd: fileURLToPath(new URL('..', import.meta.url)), timeout: 60000, stdio: 'ignore' });
    assert.equal(r.status, 0, `geotiff.js's decoder: exit ${r.status}, signal ${r.signal}`);
  } finally {
    tmp.remove();
  }
});
