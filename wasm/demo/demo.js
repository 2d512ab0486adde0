// demo.js - the demo page's logic: reads the picked or dropped file, decodes
// it with vornlzw (decodeGif, or geotiff.js with vornlzw/geotiff as its LZW
// decoder), draws it, and times the same decode with omggif or with
// geotiff.js's own LZW decoder.
//
// The canvas holds the picture at its own size (one canvas pixel per image
// pixel); CSS scales it for the screen, by whole device pixels and crisply
// when it is small.  GIF animations play with their delays and loop count;
// the module composites each frame on the screen as browsers show it.
// TIFF samples are mapped to colours as image viewers do: bilevel and grey
// by PhotometricInterpretation, palette images through their ColorMap,
// 16-bit, 32-bit and float samples stretched over the values they hold.
//
// The page sets document.body.dataset.state to "ready" once it can open
// files, "busy" while it reads one, then "done" (picture and timings shown)
// or "error"; an animation sets dataset.frame to the index of the frame on
// the canvas and dataset.anim to "playing", "paused" or "ended".  The
// browser tests wait for these.

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const body = document.body;

// What loaded: vornlzw's module, and the optional geotiff.js and omggif
// (the other decoders, from wasm/node_modules).
const env = { vornlzw: null, geotiff: null, ourTiffLzw: null, theirTiffLzw: null, GifReader: null };

function loadScript(src) {
  return new Promise((resolve) => {
    const s = document.createElement('script');
    s.src = src;
    s.onload = () => resolve(true);
    s.onerror = () => resolve(false);
    document.head.append(s);
  });
}

function notice(html) { $('notice').innerHTML = html; }

async function start() {
  try {
    env.vornlzw = await import('../lib/vornlzw.js');
  } catch (e) {
    notice(`vornlzw's WebAssembly module did not load (${escapeHtml(e.message)}). Build it with <code>sh wasm/build.sh</code> `
      + '(or the CMake build) and reload the page.');
    body.dataset.state = 'unavailable';
    return;
  }
  const missing = [];
  if (await loadScript('../node_modules/geotiff/dist-browser/geotiff.js') && globalThis.GeoTIFF) {
    env.geotiff = globalThis.GeoTIFF;
    // geotiff.js's own LZW decoder class, taken before ours is registered,
    // so that both can be timed on each file.
    env.theirTiffLzw = (await env.geotiff.getDecoder(5, { tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 })).constructor;
    env.ourTiffLzw = (await import('../lib/geotiff.js')).VornLzwDecoder;
  } else {
    missing.push('geotiff.js');
  }
  if (await loadScript('../node_modules/omggif/omggif.js') && globalThis.GifReader) env.GifReader = globalThis.GifReader;
  else missing.push('omggif');
  if (missing.length) {
    const what = missing.join(' and ');
    const lose = [!env.geotiff && 'TIFF files cannot be opened (they are read with geotiff.js)',
      !env.GifReader && 'GIF timings have nothing to compare with'].filter(Boolean).join(', and ');
    notice(`${what} ${missing.length > 1 ? 'are' : 'is'} not installed in <code>wasm/node_modules</code>: GIFs open, but ${lose}. `
      + 'Run <code>npm ci</code> in <code>wasm/</code> (<code>scripts/setup.d/50-wasm.sh</code> does it) and reload the page.');
  } else {
    notice('');
  }
  $('file').disabled = false;
  body.dataset.state = 'ready';
}

function escapeHtml(s) {
  return String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

// ---------------------------------------------------------------- display

// Sizes the canvas on the screen: "fit" scales small pictures up by whole
// device pixels (each image pixel a square of the same size, kept crisp)
// and large ones down to the width of the page and 70% of its height.
function fit() {
  const w = canvas.width, h = canvas.height;
  if (!w || !h) { $('scale').textContent = ''; return; }
  const zoom = $('zoom').value;
  const dpr = window.devicePixelRatio || 1;
  let s;
  if (zoom === 'fit') {
    const room = Math.min(($('view').clientWidth - 2) / w, Math.max(160, window.innerHeight * 0.7) / h);
    s = room * dpr >= 1 ? Math.max(1, Math.min(64 * dpr, Math.floor(room * dpr))) / dpr : room;
  } else {
    s = Number(zoom);
  }
  canvas.style.width = `${w * s}px`;
  canvas.style.height = `${h * s}px`;
  canvas.style.imageRendering = s * dpr >= 1 ? 'pixelated' : 'auto';
  const r = Math.round(s * 100) / 100;
  $('scale').textContent = s === 1 ? 'shown 1:1' : s > 1 ? `shown at ${r}×` : `shown at ${Math.round(s * 100)}%`;
}

function showPicture(width, height) {
  canvas.width = width;
  canvas.height = height;
  canvas.hidden = false;
  $('bar').hidden = false;
  fit();
  return canvas.getContext('2d');
}

function clearPicture() {
  stopAnimation();
  canvas.width = 0;
  canvas.height = 0;
  canvas.hidden = true;
  $('bar').hidden = true;
  $('scale').textContent = '';
  $('info').textContent = '';
  $('timing').textContent = '';
}

// ---------------------------------------------------------------- timing

const idle = () => new Promise((resolve) => setTimeout(resolve, 0));

class Superseded extends Error {}

// Times f (sync or async) over repeated runs: in batches of n runs, n chosen
// so that a batch takes at least 10 ms (the browser's clock is coarse),
// until about `budget` ms are spent and at least 5 batches are done (3 for
// a file that takes 300 ms or more).  Gives the median batch's time per run.
async function perRun(f, isCurrent, budget = 100) {
  const batch = async (n) => {
    const t0 = performance.now();
    for (let i = 0; i < n; ++i) await f();
    return performance.now() - t0;
  };
  let n = 1;
  let t = await batch(1);
  const slow = t >= 300;
  while (!slow && t < 10) {
    n *= 2;
    await idle();
    if (!isCurrent()) throw new Superseded();
    t = await batch(n);
  }
  const samples = [t / n];
  let total = t;
  while (samples.length < (slow ? 3 : 5) || total < budget) {
    await idle();
    if (!isCurrent()) throw new Superseded();
    t = await batch(n);
    total += t;
    samples.push(t / n);
  }
  samples.sort((a, b) => a - b);
  const m = samples.length >> 1;
  const ms = samples.length % 2 ? samples[m] : (samples[m - 1] + samples[m]) / 2;
  return { ms, runs: n * samples.length };
}

const fmt = (ms) => (ms >= 1000 ? ms.toFixed(0) : ms.toPrecision(3));

function comparison(ours, theirs, who) {
  const r = theirs.ms / ours.ms;
  const verdict = r >= 1.1 ? `vornlzw ${r.toPrecision(2)}× as fast` : r <= 1 / 1.1 ? `${who} ${(1 / r).toPrecision(2)}× as fast` : 'about as fast';
  return `decode: vornlzw ${fmt(ours.ms)} ms, ${who} ${fmt(theirs.ms)} ms per run (medians, ${ours.runs} and ${theirs.runs} runs): ${verdict}`;
}

// ---------------------------------------------------------------- GIF

// The one place that reads decodeGif's result: the screen, the loop count
// (null without a NETSCAPE block: play once) and, for each frame, its delay,
// whether its data was cut short, and the logical screen after it as the
// module composites it (disposal, transparency, clipping to the screen,
// which is widened to hold the first frame as browsers do).
function readGif(bytes) {
  const g = env.vornlzw.decodeGif(bytes, { composite: true });
  const frames = g.frames.map((f) => ({ delay: f.delay, truncated: f.truncated, screen: f.composite }));
  const warnings = g.warnings.map((w) => w.message);
  return { width: g.canvasWidth || g.width, height: g.canvasHeight || g.height, loop: g.loopCount ?? null, frames, warnings };
}

// Browsers show a delay of 0 or 1 hundredths of a second as 0.1 s.
const frameMs = (f) => (f.delay <= 1 ? 100 : f.delay * 10);

let animation = null;

function stopAnimation() {
  if (animation) animation.stop();
  animation = null;
  $('player').hidden = true;
  delete body.dataset.frame;
  delete body.dataset.anim;
}

// Plays the frames on the canvas: once without a loop count, forever for 0,
// and n + 1 times for a count of n, as browsers do.
class Animation {
  constructor(gif, ctx) {
    this.gif = gif;
    this.ctx = ctx;
    this.plays = gif.loop === null ? 1 : gif.loop === 0 ? Infinity : gif.loop + 1;
    this.played = 0;
    this.index = -1;
    this.timer = 0;
  }

  // Draws the screen after frame k.
  show(k) {
    const f = this.gif.frames[k];
    this.ctx.putImageData(new ImageData(f.screen, this.gif.width, this.gif.height), 0, 0);
    this.index = k;
    body.dataset.frame = String(k);
    $('frame').textContent = `frame ${k + 1} of ${this.gif.frames.length}, ${(frameMs(f) / 1000).toFixed(2)} s`;
  }

  next() {
    const k = (this.index + 1) % this.gif.frames.length;
    if (k === 0 && this.index >= 0) ++this.played;
    this.show(k);
  }

  tick() {
    this.timer = setTimeout(() => {
      if (this.index === this.gif.frames.length - 1 && this.played + 1 >= this.plays) { this.state('ended'); return; }
      this.next();
      this.tick();
    }, frameMs(this.gif.frames[this.index]));
  }

  state(s) {
    body.dataset.anim = s;
    $('play').textContent = s === 'playing' ? 'Pause' : 'Play';
  }

  play() {
    if (body.dataset.anim === 'ended') { this.played = 0; this.show(0); }
    this.state('playing');
    this.tick();
  }

  pause() {
    clearTimeout(this.timer);
    this.state('paused');
  }

  step() {
    this.pause();
    this.next();
  }

  stop() { clearTimeout(this.timer); }
}

$('play').addEventListener('click', () => {
  if (!animation) return;
  if (body.dataset.anim === 'playing') animation.pause();
  else animation.play();
});
$('step').addEventListener('click', () => animation?.step());

function gifCaption(g) {
  const n = g.frames.length;
  const parts = [`GIF ${g.width} × ${g.height}, ${n} frame${n === 1 ? '' : 's'}`];
  if (n > 1) parts.push(g.loop === null ? 'plays once' : g.loop === 0 ? 'loops forever' : `plays ${g.loop + 1} times`);
  const cut = g.frames.findIndex((f) => f.truncated);
  if (cut >= 0) parts.push(`the file is damaged or cut short: frame ${cut + 1} is incomplete (shown as far as it goes)`);
  for (const w of g.warnings) parts.push(w);
  return parts.join('; ');
}

async function gif(bytes, isCurrent) {
  const g = readGif(bytes);
  if (!g.frames.length) throw new Error('the GIF file holds no image');
  if (!g.width || !g.height) throw new Error(`the GIF's logical screen is ${g.width} × ${g.height}: there is nothing to show its frames on`);
  const ctx = showPicture(g.width, g.height);
  $('info').textContent = gifCaption(g);
  animation = new Animation(g, ctx);
  animation.show(0);
  if (g.frames.length > 1) {
    $('player').hidden = false;
    animation.play();
  }
  return async () => {
    // Decoding every frame and drawing it over the previous one, with each.
    const ours = await perRun(() => readGif(bytes), isCurrent);
    if (!env.GifReader) return `decode: vornlzw ${fmt(ours.ms)} ms per run (median, ${ours.runs} runs); install omggif to compare`;
    const theirs = await perRun(() => {
      const reader = new env.GifReader(bytes);
      const screen = new Uint8ClampedArray(reader.width * reader.height * 4);
      for (let i = 0; i < reader.numFrames(); ++i) reader.decodeAndBlitFrameRGBA(i, screen);
    }, isCurrent);
    return comparison(ours, theirs, 'omggif');
  };
}

// ---------------------------------------------------------------- TIFF

const COMPRESSION = { 1: 'uncompressed', 5: 'LZW', 7: 'JPEG', 8: 'Deflate', 32946: 'Deflate', 32773: 'PackBits', 34887: 'LERC', 50000: 'Zstandard', 50001: 'WebP' };
const PHOTOMETRIC = { 0: 'WhiteIsZero', 1: 'BlackIsZero', 2: 'RGB', 3: 'palette', 4: 'mask', 5: 'CMYK', 6: 'YCbCr', 8: 'CIELab' };

// A tag's value (geotiff.js 3 loads some lazily; 2 kept them in fileDirectory).
async function tag(image, name) {
  const fd = image.fileDirectory;
  if (typeof fd.loadValue === 'function') return fd.hasTag(name) ? fd.loadValue(name) : undefined;
  return fd[name];
}
const first = (v) => (v == null ? undefined : typeof v === 'number' ? v : v[0]);

async function readTiff(bytes, decoder) {
  const G = env.geotiff;
  G.addDecoder(5, () => Promise.resolve(decoder), undefined, false);
  const file = await G.fromArrayBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  const image = await file.getImage();
  // Without a BitsPerSample tag a TIFF's samples are 1-bit (bilevel files
  // often leave it out); geotiff.js 3 refuses such files, so the default
  // is filled in.
  const fd = image.fileDirectory;
  const samples = image.getSamplesPerPixel();
  if (typeof fd.hasTag === 'function') {
    if (!fd.hasTag('BitsPerSample') && fd.actualizedFields instanceof Map) fd.actualizedFields.set(258, new Uint16Array(samples).fill(1));
  } else if (fd.BitsPerSample === undefined) {
    fd.BitsPerSample = new Uint16Array(samples).fill(1);
  }
  const raster = await image.readRasters({ interleave: true });
  return { file, image, raster };
}

// The samples as RGBA, as an image viewer shows them.  Returns the colours
// and a line saying how they were mapped.
async function tiffColours(image, raster) {
  const width = image.getWidth(), height = image.getHeight(), n = width * height;
  const bands = image.getSamplesPerPixel();
  const bits = image.getBitsPerSample(0);
  const photometric = (await tag(image, 'PhotometricInterpretation')) ?? (bands >= 3 ? 2 : 1);
  const format = first(await tag(image, 'SampleFormat')) ?? 1;
  const extra = await tag(image, 'ExtraSamples');
  const nodataText = await tag(image, 'GDAL_NODATA');
  const nodata = nodataText == null ? NaN : parseFloat(nodataText);
  const rgba = new Uint8ClampedArray(n * 4);

  if (photometric === 3) {
    const map = await tag(image, 'ColorMap');
    if (!map) throw new Error('a palette image without a ColorMap');
    const entries = Math.floor(map.length / 3);
    for (let i = 0; i < n; ++i) {
      const v = raster[i * bands];
      if (v < entries) { rgba[4 * i] = map[v] >> 8; rgba[4 * i + 1] = map[entries + v] >> 8; rgba[4 * i + 2] = map[2 * entries + v] >> 8; }
      rgba[4 * i + 3] = 255;
    }
    return { rgba, how: `${bits}-bit palette, colours from its ColorMap (${entries} entries)` };
  }

  let shown;
  if (photometric === 2 && bands >= 3) shown = [0, 1, 2];
  else if (photometric === 0 || photometric === 1 || photometric === 4) shown = [0];
  else {
    // YCbCr, CMYK, CIELab: geotiff.js turns them into 8-bit RGB.
    const rgb = await image.readRGB({ interleave: true });
    for (let i = 0; i < n; ++i) { rgba[4 * i] = rgb[3 * i]; rgba[4 * i + 1] = rgb[3 * i + 1]; rgba[4 * i + 2] = rgb[3 * i + 2]; rgba[4 * i + 3] = 255; }
    return { rgba, how: `${PHOTOMETRIC[photometric] ?? `photometric ${photometric}`}, converted to RGB by geotiff.js` };
  }
  const alphaBand = bands > shown.length && extra && [1, 2].includes(first(extra)) ? shown.length : -1;
  const premultiplied = alphaBand >= 0 && first(extra) === 1;

  // Up to 8-bit unsigned samples span their whole range; wider, signed and
  // float ones the values they hold (NaN and GDAL's no-data value left out).
  let lo = 0, hi = 2 ** bits - 1, stretched = false, holes = 0;
  if (format !== 1 || bits > 8) {
    stretched = true;
    lo = Infinity; hi = -Infinity;
    for (let i = 0; i < n; ++i) {
      for (const b of shown) {
        const v = raster[i * bands + b];
        if (Number.isFinite(v) && v !== nodata) { if (v < lo) lo = v; if (v > hi) hi = v; }
      }
    }
    if (lo > hi) { lo = 0; hi = 1; }
  }
  const k = hi > lo ? 255 / (hi - lo) : 0;
  const level = hi > lo ? (v) => (v - lo) * k : () => 128;
  const invert = photometric === 0;
  const alphaMax = format === 3 ? 1 : 2 ** (image.getBitsPerSample(alphaBand >= 0 ? alphaBand : 0)) - 1;
  for (let i = 0; i < n; ++i) {
    const o = 4 * i;
    let a = 255;
    if (alphaBand >= 0) a = Math.round((raster[i * bands + alphaBand] * 255) / alphaMax);
    let hole = false;
    for (let c = 0; c < 3; ++c) {
      const v = raster[i * bands + shown[Math.min(c, shown.length - 1)]];
      if (!Number.isFinite(v) || v === nodata) { hole = true; break; }
      let x = level(v);
      if (invert) x = 255 - x;
      if (premultiplied && a > 0 && a < 255) x = (x * 255) / a;
      rgba[o + c] = Math.round(x);
    }
    if (hole) { ++holes; rgba[o] = rgba[o + 1] = rgba[o + 2] = rgba[o + 3] = 0; continue; }
    rgba[o + 3] = a;
  }

  const kind = format === 3 ? `${bits}-bit float` : `${bits}-bit${format === 2 ? ' signed' : ''}`;
  let how;
  if (shown.length === 1 && bits === 1 && !stretched) how = `1-bit bilevel, ${PHOTOMETRIC[photometric]}: 0 is ${invert ? 'white' : 'black'}`;
  else how = `${kind} ${shown.length === 3 ? 'RGB' : `grey (${PHOTOMETRIC[photometric]})`}`;
  if (stretched) how += hi > lo ? `, shown over its values ${+lo.toPrecision(6)} to ${+hi.toPrecision(6)} as ${invert ? 'white to black' : 'black to white'}` : `, every value ${+lo.toPrecision(6)}`;
  if (alphaBand >= 0) how += `, with ${premultiplied ? 'premultiplied ' : ''}alpha`;
  if (bands > shown.length + (alphaBand >= 0 ? 1 : 0)) how += `; ${bands} samples per pixel, the first ${shown.length === 3 ? 'three' : 'one'} shown`;
  if (holes) how += `; ${holes} pixel${holes === 1 ? '' : 's'} without a value (NaN or no-data) left transparent`;
  return { rgba, how };
}

async function tiff(bytes, isCurrent) {
  if (!env.geotiff) throw new Error('TIFF files are read with geotiff.js, which is not installed: run npm ci in wasm/ and reload the page');
  const { file, image, raster } = await readTiff(bytes, env.ourTiffLzw);
  const width = image.getWidth(), height = image.getHeight();
  const { rgba, how } = await tiffColours(image, raster);
  const ctx = showPicture(width, height);
  ctx.putImageData(new ImageData(rgba, width, height), 0, 0);
  const compression = (await tag(image, 'Compression')) ?? 1;
  const predictor = (await tag(image, 'Predictor')) ?? 1;
  const pages = await file.getImageCount().catch(() => 1);
  const bands = image.getSamplesPerPixel();
  $('info').textContent = `TIFF ${width} × ${height}, ${bands} sample${bands === 1 ? '' : 's'} per pixel, `
    + `${COMPRESSION[compression] ?? `compression ${compression}`}${predictor > 1 ? ` with predictor ${predictor}` : ''}`
    + `${image.isTiled ? ', tiled' : ''}${pages > 1 ? `, image 1 of ${pages}` : ''}; ${how}`;
  if (compression !== 5) return async () => 'not LZW: geotiff.js decoded it without vornlzw, so there is nothing to compare';
  return async () => {
    // Reading the whole image with geotiff.js; only the LZW decoder differs.
    let theirs;
    try {
      theirs = await perRun(() => readTiff(bytes, env.theirTiffLzw), isCurrent);
    } catch (e) {
      if (e instanceof Superseded) throw e;
      theirs = e;
    } finally {
      env.geotiff.addDecoder(5, () => Promise.resolve(env.ourTiffLzw), undefined, false);
    }
    const ours = await perRun(() => readTiff(bytes, env.ourTiffLzw), isCurrent);
    if (theirs instanceof Error) return `decode: vornlzw ${fmt(ours.ms)} ms per run (median, ${ours.runs} runs); geotiff.js's own decoder fails on it: ${theirs.message}`;
    return comparison(ours, theirs, 'geotiff.js');
  };
}

// ---------------------------------------------------------------- files

function kindOf(b) {
  const at = (s, i = 0) => [...s].every((c, k) => b[i + k] === c.charCodeAt(0));
  if (at('GIF8')) return 'gif';
  if ((at('II') && (b[2] === 42 || b[2] === 43) && b[3] === 0) || (at('MM') && b[2] === 0 && (b[3] === 42 || b[3] === 43))) return 'tiff';
  return null;
}

let current = 0;

async function open(file) {
  const ticket = ++current;
  const isCurrent = () => ticket === current;
  clearPicture();
  $('error').textContent = '';
  $('info').textContent = `reading ${file.name}…`;
  body.dataset.state = 'busy';
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const kind = kindOf(bytes);
    if (!kind) {
      const start = [...bytes.subarray(0, 4)].map((x) => x.toString(16).padStart(2, '0')).join(' ');
      throw new Error(`not a GIF or TIFF file (it starts with ${bytes.length ? start : 'nothing: the file is empty'})`);
    }
    const timeIt = kind === 'gif' ? await gif(bytes, isCurrent) : await tiff(bytes, isCurrent);
    if (!isCurrent()) return;
    $('info').textContent = `${file.name}, ${bytes.length} bytes: ${$('info').textContent}`;
    $('timing').textContent = 'timing…';
    await idle();
    const line = await timeIt();
    if (!isCurrent()) return;
    $('timing').textContent = line;
    body.dataset.state = 'done';
  } catch (e) {
    if (e instanceof Superseded || !isCurrent()) return;
    clearPicture();
    $('error').textContent = `${file.name}: ${e.message}`;
    body.dataset.state = 'error';
  }
}

$('file').addEventListener('change', (e) => {
  const f = e.target.files[0];
  e.target.value = ''; // so that picking the same file again opens it again
  if (f) open(f);
});
$('zoom').addEventListener('change', fit);
window.addEventListener('resize', fit);
// A file dropped anywhere on the page is opened (not shown by the browser
// in place of the page).
window.addEventListener('dragover', (e) => { e.preventDefault(); body.classList.add('over'); });
window.addEventListener('dragleave', (e) => { if (!e.relatedTarget) body.classList.remove('over'); });
window.addEventListener('drop', (e) => {
  e.preventDefault();
  body.classList.remove('over');
  if (e.dataTransfer.files[0] && env.vornlzw) open(e.dataTransfer.files[0]);
});

start().catch((e) => {
  notice(`The page could not start: ${escapeHtml(e.message)}`);
  body.dataset.state = 'unavailable';
});
