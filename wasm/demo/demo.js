// demo.js - the demo page's logic: reads the picked or dropped file, decodes
// it with vornlzw (decodeGif, or geotiff.js with vornlzw/geotiff as its LZW
// decoder), draws it, and times the same decode with omggif or with
// geotiff.js's own LZW decoder.  The page sets document.body.dataset.state
// to "done" or "error" when a file is finished (the browser test waits
// for it).
import { decodeGif } from '../lib/vornlzw.js';
import { VornLzwDecoder } from '../lib/geotiff.js';
import { addDecoder, getDecoder, fromArrayBuffer } from 'geotiff';

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');

// geotiff.js's own LZW decoder class, kept before ours is registered, so
// that both can be timed on each file.
const theirLzw = (await getDecoder(5, { tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 })).constructor;

function best(times, f) {
  let result;
  let fastest = Infinity;
  for (let i = 0; i < times; ++i) {
    const t0 = performance.now();
    result = f();
    fastest = Math.min(fastest, performance.now() - t0);
  }
  return { result, ms: fastest };
}

async function bestAsync(times, f) {
  let result;
  let fastest = Infinity;
  for (let i = 0; i < times; ++i) {
    const t0 = performance.now();
    result = await f();
    fastest = Math.min(fastest, performance.now() - t0);
  }
  return { result, ms: fastest };
}

function show(width, height, rgba, x = 0, y = 0, w = width) {
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, width, height);
  ctx.putImageData(new ImageData(rgba, w), x, y);
}

function gif(bytes) {
  const ours = best(5, () => {
    const g = decodeGif(bytes);
    for (const f of g.frames) f.pixels = f.rgba();
    return g;
  });
  const theirs = best(5, () => {
    const reader = new GifReader(bytes);
    const screen = new Uint8ClampedArray(reader.width * reader.height * 4);
    for (let i = 0; i < reader.numFrames(); ++i) reader.decodeAndBlitFrameRGBA(i, screen);
    return reader;
  });
  const g = ours.result;
  const f = g.frames[0];
  if (f) show(g.width, g.height, f.pixels, f.x, f.y, f.width);
  $('info').textContent = `GIF ${g.width} × ${g.height}, ${g.frames.length} frame${g.frames.length === 1 ? '' : 's'} (the first is shown)`;
  return { ours: ours.ms, theirs: theirs.ms, who: 'omggif' };
}

function toRgba(raster, width, height, bands, bits) {
  const out = new Uint8ClampedArray(width * height * 4);
  const shift = bits > 8 ? bits - 8 : 0;
  for (let i = 0; i < width * height; ++i) {
    const s = (k) => raster[i * bands + k] >> shift;
    if (bands >= 3) { out[4 * i] = s(0); out[4 * i + 1] = s(1); out[4 * i + 2] = s(2); out[4 * i + 3] = bands >= 4 ? s(3) : 255; }
    else { out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = s(0); out[4 * i + 3] = 255; }
  }
  return out;
}

async function tiff(bytes) {
  const read = async (decoder) => {
    addDecoder(5, () => Promise.resolve(decoder), undefined, false);
    const file = await fromArrayBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    const image = await file.getImage();
    return { image, raster: await image.readRasters({ interleave: true }) };
  };
  const theirs = await bestAsync(3, () => read(theirLzw));
  const ours = await bestAsync(3, () => read(VornLzwDecoder));
  const { image, raster } = ours.result;
  const width = image.getWidth(), height = image.getHeight(), bands = image.getSamplesPerPixel();
  const bits = image.getBitsPerSample();
  show(width, height, toRgba(raster, width, height, bands, bits));
  $('info').textContent = `TIFF ${width} × ${height}, ${bands} band${bands === 1 ? '' : 's'} of ${bits} bits, compression ${image.fileDirectory.Compression ?? image.fileDirectory.getValue?.('Compression')}`;
  return { ours: ours.ms, theirs: theirs.ms, who: 'geotiff.js' };
}

async function open(file) {
  document.body.dataset.state = 'busy';
  $('error').textContent = '';
  $('timing').textContent = '';
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const isGif = bytes[0] === 0x47 && bytes[1] === 0x49 && bytes[2] === 0x46;
    const t = isGif ? gif(bytes) : await tiff(bytes);
    $('timing').textContent = `decode: vornlzw ${t.ours.toFixed(2)} ms, ${t.who} ${t.theirs.toFixed(2)} ms (speed-up ${(t.theirs / t.ours).toFixed(1)}×) — ${file.name}, ${bytes.length} bytes`;
    document.body.dataset.state = 'done';
  } catch (e) {
    $('error').textContent = `${file.name}: ${e.message}`;
    document.body.dataset.state = 'error';
  }
}

$('file').addEventListener('change', (e) => { if (e.target.files[0]) open(e.target.files[0]); });
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
document.body.dataset.state = 'ready';
