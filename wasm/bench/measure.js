// measure.js - the benchmark's timing, shared by Node (bench.js) and the
// browser page (page.js): each decoder runs on every image's streams, as
// often as fills a sample time, in rounds of one sample of every decoder;
// the median MB/s of decoded bytes is kept.  The first run of each decoder
// is checked against the image.  The decoders come from the caller, loaded the way each host does.

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Times the jobs of one image in rounds: each round takes one sample of
// every job, so that a change in the machine's load falls on all of them
// alike.  Returns the median MB/s of each job.
async function rates(bytes, jobs, { seconds, samples }) {
  for (const job of jobs) {
    const first = await job.run();
    if (job.check && !job.check(first)) throw new Error(`${job.name} gave other bytes`);
  }
  const got = jobs.map(() => []);
  for (let k = 0; k < samples; ++k) {
    for (const [j, job] of jobs.entries()) {
      let reps = 0;
      const t0 = performance.now();
      let t;
      do {
        await job.run();
        ++reps;
      } while ((t = (performance.now() - t0) / 1000) < seconds);
      got[j].push((bytes * reps) / t / 1e6);
    }
  }
  return Object.fromEntries(jobs.map((job, j) => [job.name, median(got[j])]));
}

const same = (expected) => (got) => {
  const g = got instanceof ArrayBuffer ? new Uint8Array(got) : got;
  if (g.length !== expected.length) return false;
  for (let i = 0; i < g.length; ++i) if (g[i] !== expected[i]) return false;
  return true;
};

// A GIF file around one frame's LZW data (sub-blocks of 255 bytes).
export function gifFile(width, height, bits, lzw) {
  const head = [...'GIF89a'].map((c) => c.charCodeAt(0));
  head.push(width & 255, width >> 8, height & 255, height >> 8, 0x80 | (bits - 1), 0, 0);
  for (let i = 0; i < 3 << bits; ++i) head.push((i * 53) & 255);
  head.push(0x2c, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0, bits);
  const blocks = Math.ceil(lzw.length / 255);
  const out = new Uint8Array(head.length + lzw.length + blocks + 2);
  out.set(head);
  let o = head.length;
  for (let i = 0; i < lzw.length; i += 255) {
    const n = Math.min(255, lzw.length - i);
    out[o++] = n;
    out.set(lzw.subarray(i, i + n), o);
    o += n;
  }
  out[o++] = 0;
  out[o++] = 0x3b;
  return out;
}

/**
 * images: [{ name, data, width, height, bits, tiff (a libtiff strip), gif
 * (GIF LZW data) }]; d: { ours: { tiff(s, n), gif(s, bits, n), gifRgba(file) },
 * geotiff(arrayBuffer), lzwTiff(s, n), gifuct(bits, s, n), omggif(file) ->
 * () => void }.  Returns one row per image and dialect.
 */
export async function measure(images, d, options) {
  const rows = [];
  for (const im of images) {
    const n = im.data.length;
    const check = same(im.data);
    const strip = im.tiff.buffer.slice(im.tiff.byteOffset, im.tiff.byteOffset + im.tiff.byteLength);
    const file = gifFile(im.width, im.height, im.bits, im.gif);
    const jobs = [
      { name: 'ours', run: () => d.ours.tiff(im.tiff, n), check },
      { name: 'geotiff', run: () => d.geotiff(strip, im), check },
      { name: 'lzwTiff', run: () => d.lzwTiff(im.tiff, n), check },
      { name: 'oursGif', run: () => d.ours.gif(im.gif, im.bits, n), check },
      { name: 'gifuct', run: () => d.gifuct(im.bits, im.gif, n), check },
      { name: 'oursRgba', run: () => d.ours.gifRgba(file) },
      { name: 'omggif', run: d.omggif(file) },
    ];
    const r = await rates(n, jobs, options);
    rows.push({ image: im.name, dialect: 'tiff', ours: r.ours, peers: { geotiff: r.geotiff, lzwTiff: r.lzwTiff }, fastestJs: r.geotiff });
    rows.push({ image: im.name, dialect: `gif ${im.bits}-bit`, ours: r.oursGif, peers: { gifuct: r.gifuct }, fastestJs: r.gifuct,
      rgba: { ours: r.oursRgba, omggif: r.omggif } });
  }
  return rows;
}
