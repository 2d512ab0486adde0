// pool.js - geotiff.js reading large LZW TIFFs with a worker Pool of 1, 2
// and 4 workers: vornlzw's (vornlzw/geotiff-worker) against geotiff.js's own
// workers and LZW decoder, and each decoder without a Pool, in Node and
// (with --browser) in Debian's headless Chromium, where the page and the
// worker are bundled with esbuild as a user's build bundles them.  The
// files are written by libtiff's tiffcp from photo-like samples (as the
// tests' and bench.js's): 8-bit RGB 4096 x 4096 in 256 x 256 tiles with
// predictor 2, and 8-bit grey 8192 x 4096 in strips of 64 rows without.
// Each read is one whole readRasters({ interleave: true }); the reads of
// every set-up take turns, round after round, so that a change in the
// machine's load falls on all of them alike.  Prints Markdown tables of the
// median milliseconds per read and MB/s of decoded samples, and the floor:
// the same read with LZW blocks taken as zeros, neither decoded nor
// undifferenced, which is geotiff.js's own work on the reading thread
// (slicing the file, assembling the raster) that no Pool takes off it.
//
//   node bench/pool.js [--browser] [--quick]
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { photoTiff, scratch, openPoolPage } from '../test/helpers.js';
import { poolReads } from '../test/geotiff-pool-reads.js';

const quick = process.argv.includes('--quick');
const rounds = quick ? 2 : 5;
const side = quick ? 1024 : 4096;
const images = [
  { name: `8-bit RGB ${side}x${side}, 256x256 tiles, predictor 2`, width: side, height: side, bands: 3,
    tiffcp: ['-c', 'lzw:2', '-t', '-w', '256', '-l', '256'] },
  { name: `8-bit grey ${side}x${side}, strips of 64 rows`, width: side, height: side, bands: 1,
    tiffcp: ['-c', 'lzw', '-r', '64'] },
];
const setups = [];
for (const workers of [0, 1, 2, 4])
  for (const decoder of ['vornlzw', 'geotiff.js']) setups.push({ decoder, workers });
setups.push({ decoder: 'none', workers: 0 });

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Times every set-up on every image with `reads` (poolReads, or the page's).
async function measure(reads, files) {
  const results = [];
  for (const f of files) {
    for (const s of setups) await reads.time(f.file, s.decoder, s.workers);     // each set-up's first read is not counted
    const times = setups.map(() => []);
    for (let r = 0; r < rounds; ++r)
      for (const [i, s] of setups.entries()) times[i].push(await reads.time(f.file, s.decoder, s.workers));
    results.push({ file: f, ms: times.map(median) });
  }
  await reads.destroy();
  return results;
}

function table(title, results) {
  const lines = [`### ${title}`, ''];
  for (const { file, ms } of results) {
    lines.push(`${file.name} (${(file.samples.byteLength / 2 ** 20).toFixed(0)} MiB of samples, ${(file.bytes.byteLength / 2 ** 20).toFixed(1)} MiB file)`, '',
      '| workers | vornlzw ms | vornlzw MB/s | geotiff.js ms | geotiff.js MB/s | vornlzw faster |', '|---|---:|---:|---:|---:|---:|');
    const rate = (t) => (file.samples.byteLength / t / 1e3).toFixed(0);
    for (let i = 0; i + 1 < setups.length; i += 2)
      lines.push(`| ${setups[i].workers || 'no Pool'} | ${ms[i].toFixed(0)} | ${rate(ms[i])} | ${ms[i + 1].toFixed(0)} | ${rate(ms[i + 1])} | ${(ms[i + 1] / ms[i]).toFixed(2)}x |`);
    const floor = ms[setups.length - 1];
    lines.push('', `Floor (LZW blocks taken as zeros, no predictor, on the reading thread): ${floor.toFixed(0)} ms, ${rate(floor)} MB/s.`, '');
  }
  return lines.join('\n');
}

const tmp = scratch('vornlzw-bench-pool-');
try {
  const files = images.map((im, i) => ({ ...im, file: `${tmp.dir}/image${i}.tif`, ...photoTiff(tmp.dir, `image${i}`, { ...im, seed: 3 + i }) }));
  console.log(`# geotiff.js with a worker Pool: ${rounds} rounds, median per read; ${cpus().length} cores (shared with whatever else runs)\n`);
  const node = await measure(poolReads(async (path) => {
    const b = readFileSync(path);
    return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength);
  }), files);
  console.log(table(`Node ${process.version}`, node));

  if (process.argv.includes('--browser')) {
    const { page, browser, problems, close } = await openPoolPage(tmp.path('site'),
      Object.fromEntries(files.map((f, i) => [`image${i}.tif`, f.bytes])), tmp.path('profile'));
    try {
      page.setDefaultTimeout(0);
      const reads = {
        time: (...args) => page.evaluate((...a) => globalThis.poolPage.time(...a), ...args),
        destroy: () => page.evaluate(() => globalThis.poolPage.destroy()),
      };
      const inPage = await measure(reads, files.map((f, i) => ({ ...f, file: `image${i}.tif` })));
      console.log(table(`Chromium ${(await browser.version()).replace(/^[^/]*\//, '')}`, inPage));
      if (problems.length) console.error(`page: ${problems.join('\n')}`);
    } finally {
      await close();
    }
  }
} finally {
  tmp.remove();
}
