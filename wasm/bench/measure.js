// measure.js - the benchmark's timing, shared by Node (bench.js) and the
// browser page (page.js): each decoder runs on every image's streams, as
// often as fills a sample time, several samples; the median MB/s of decoded
// bytes is kept.  The first run of each decoder is checked against the
// image.  The decoders come from the caller, loaded the way each host does.

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function rate(bytes, f, check, { seconds, samples }) {
  const first = await f();
  if (check && !check(first)) throw new Error('a decoder gave other bytes');
  const rates = [];
  for (let k = 0; k < samples; ++k) {
    let reps = 0;
    const t0 = performance.now();
    let t;
    do {
      await f();
      ++reps;
    } while ((t = (performance.now() - t0) / 1000) < seconds);
    rates.push((bytes * reps) / t / 1e6);
  }
  return median(rates);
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
    const ours = await rate(n, () => d.ours.tiff(im.tiff, n), check, options);
    const geotiff = await rate(n, () => d.geotiff(strip, im), check, options);
    const lzwTiff = d.lzwTiff ? await rate(n, () => d.lzwTiff(im.tiff, n), check, options) : undefined;
    rows.push({ image: im.name, dialect: 'tiff', ours, peers: { geotiff, lzwTiff }, fastestJs: geotiff });
    const gifuct = await rate(n, () => d.gifuct(im.bits, im.gif, n), check, options);
    const oursGif = await rate(n, () => d.ours.gif(im.gif, im.bits, n), check, options);
    const file = gifFile(im.width, im.height, im.bits, im.gif);
    const omg = await rate(n, d.omggif(file), null, options);
    const oursRgba = await rate(n, () => d.ours.gifRgba(file), null, options);
    rows.push({ image: im.name, dialect: `gif ${im.bits}-bit`, ours: oursGif, peers: { gifuct }, fastestJs: gifuct, rgba: { ours: oursRgba, omggif: omg } });
  }
  return rows;
}
