// gif.test.js - decodeGif() against gifuct-js and omggif on GIF files that
// giflib wrote (Pillow draws them, giflib's giftool re-encodes them, some
// interlaced) and on Pillow's own files: every frame's rectangle, timing, disposal, transparency and
// palette indices agree with gifuct-js, and rgba() with omggif's blit.  Then
// the tolerant cases: a file cut short, a frame whose LZW data lacks its
// clear code and end code, and deferred clear codes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { parseGIF, decompressFrames } from 'gifuct-js';
import omggif from 'omggif';
import { decodeGif, GifError, memoryBytes } from 'vornlzw';
import { scratch, run, python, sameBytes, gifCodes, gifAround } from './helpers.js';

const here = fileURLToPath(new URL('.', import.meta.url));

function gifFiles(tmp) {
  run(python, [`${here}make-gifs.py`, tmp.dir]);
  const files = [];
  for (const name of readdirSync(tmp.dir).filter((n) => n.endsWith('.gif')).sort()) {
    // giflib's own encoder writes the file the test reads; every other still
    // image interlaced.
    // Pillow's own file too: giftool keeps no extensions (delays, disposal,
    // transparency), Pillow writes them.
    files.push({ name: `${name} as Pillow wrote it`, bytes: new Uint8Array(readFileSync(tmp.path(name))) });
    for (const interlace of name.startsWith('still-') ? [false, true] : [false]) {
      const bytes = run('giftool', interlace ? ['-i', '1'] : [], { input: readFileSync(tmp.path(name)) });
      files.push({ name: `${name}${interlace ? ' interlaced' : ''}`, bytes: new Uint8Array(bytes) });
    }
  }
  return files;
}

test('decodeGif agrees with gifuct-js and omggif on giflib files', async (t) => {
  const tmp = scratch();
  t.after(() => tmp.remove());
  const files = gifFiles(tmp);
  assert.ok(files.length >= 28);
  for (const f of files) {
    await t.test(f.name, () => {
      const ours = decodeGif(f.bytes);
      const theirs = decompressFrames(parseGIF(f.bytes.buffer.slice(f.bytes.byteOffset, f.bytes.byteOffset + f.bytes.length)), false);
      const reader = new omggif.GifReader(Buffer.from(f.bytes));
      assert.equal(ours.width, reader.width);
      assert.equal(ours.height, reader.height);
      assert.equal(ours.frames.length, theirs.length);
      assert.equal(ours.frames.length, reader.numFrames());
      for (const [i, frame] of ours.frames.entries()) {
        const g = theirs[i];
        const info = reader.frameInfo(i);
        assert.deepEqual([frame.x, frame.y, frame.width, frame.height], [g.dims.left, g.dims.top, g.dims.width, g.dims.height]);
        assert.equal(frame.delay, info.delay);
        assert.equal(frame.disposal, info.disposal);
        assert.equal(frame.transparentIndex, info.transparent_index === null ? -1 : info.transparent_index);
        assert.equal(frame.interlaced, info.interlaced);
        assert.equal(frame.truncated, false);
        sameBytes(frame.indices, Uint8Array.from(g.pixels), `frame ${i} indices`);
        // omggif blits the frame's opaque pixels into a whole-screen RGBA image.
        const screen = new Uint8Array(reader.width * reader.height * 4);
        reader.decodeAndBlitFrameRGBA(i, screen);
        const rgba = frame.rgba();
        const cut = new Uint8Array(frame.width * frame.height * 4);
        for (let y = 0; y < frame.height; ++y)
          cut.set(screen.subarray(((frame.y + y) * reader.width + frame.x) * 4, ((frame.y + y) * reader.width + frame.x + frame.width) * 4), y * frame.width * 4);
        sameBytes(rgba, cut, `frame ${i} rgba`);
      }
    });
  }
  await t.test('the animation has what Pillow wrote', () => {
    const anim = decodeGif(files.find((f) => f.name === 'anim-16.gif as Pillow wrote it').bytes);
    assert.equal(anim.frames.length, 4);
    assert.deepEqual(anim.frames.map((f) => f.delay), [4, 7, 10, 13]);
    assert.ok(anim.frames.some((f) => f.x > 0 && f.y > 0 && f.width < anim.width));
    assert.equal(anim.loopCount, 0);
    assert.deepEqual(anim.frames.map((f) => f.transparentIndex), [3, 3, 3, 3]);
    assert.ok(anim.frames.some((f) => f.disposal === 2));
  });
});

test('tolerant GIF reading', async (t) => {
  await t.test('a file cut short gives what it holds, filled with index 0', () => {
    const tmp = scratch();
    try {
      const full = gifFiles(tmp).find((f) => f.name === 'noise-256.gif').bytes;
      const whole = decodeGif(full).frames[0];
      const cut = decodeGif(full.subarray(0, Math.floor(full.length * 0.6))).frames[0];
      assert.equal(cut.truncated, true);
      assert.equal(cut.indices.length, whole.indices.length);
      let same = 0;
      while (same < whole.indices.length && cut.indices[same] === whole.indices[same]) ++same;
      assert.ok(same > whole.indices.length * 0.5, `${same} indices agree`);
      assert.ok(cut.indices.subarray(Math.ceil(whole.indices.length * 0.7)).every((v) => v === 0));
    } finally {
      tmp.remove();
    }
  });
  await t.test('LZW data without a clear code first and without an end code', () => {
    const indices = [1, 2, 3, 0, 1, 2, 3, 3, 2];
    const gif = decodeGif(gifAround(3, 3, 2, gifCodes(2, indices)));
    assert.deepEqual(Array.from(gif.frames[0].indices), indices);
  });
  await t.test('deferred clear: codes after a full table', () => {
    const indices = Array.from({ length: 5000 }, (_, i) => (i * 5 + (i >> 7)) & 15);
    const bytes = gifAround(100, 50, 4, gifCodes(4, ['clear', ...indices, 'end']));
    const ours = decodeGif(bytes).frames[0];
    assert.equal(ours.truncated, false);
    sameBytes(ours.indices, Uint8Array.from(indices));
    const theirs = decompressFrames(parseGIF(bytes.buffer), false)[0];
    sameBytes(ours.indices, Uint8Array.from(theirs.pixels), 'against gifuct-js');
  });
  await t.test('a frame far larger than its data', () => {
    // 5000 x 5000 claimed, nine pixels of data: the frame is filled up, and
    // the WebAssembly memory grows by that one frame (the reader in the
    // module holds it), not by a multiple of it.
    const before = memoryBytes();
    const gif = decodeGif(gifAround(5000, 5000, 2, gifCodes(2, ['clear', 1, 2, 3, 'end'])));
    assert.equal(gif.frames[0].indices.length, 25e6);
    assert.deepEqual(Array.from(gif.frames[0].indices.subarray(0, 4)), [1, 2, 3, 0]);
    assert.equal(gif.frames[0].truncated, true);
    assert.ok(memoryBytes() - before < 25e6 + (4 << 20), `${memoryBytes() - before} bytes more`);
    assert.throws(() => decodeGif(gifAround(65535, 65535, 2, gifCodes(2, ['clear', 1, 'end']))), { name: 'GifError' });
  });
  await t.test('not a GIF', () => {
    assert.throws(() => decodeGif(new Uint8Array(20)), { name: 'GifError' });
  });
});

test('damaged GIF files give frames or a GifError, nothing else', () => {
  const tmp = scratch();
  let files;
  try {
    files = gifFiles(tmp).filter((f) => !f.name.includes('Pillow')).map((f) => f.bytes);
  } finally {
    tmp.remove();
  }
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  let frames = 0, refused = 0;
  for (let round = 0; round < 600; ++round) {
    const original = files[round % files.length];
    const bytes = new Uint8Array(original);
    const kind = round % 3;
    if (kind === 0) for (let k = 0; k < 4; ++k) bytes[Math.floor(next() * bytes.length)] = Math.floor(next() * 256);
    const cut = kind === 1 ? bytes.subarray(0, Math.floor(next() * bytes.length)) : bytes;
    if (kind === 2) bytes.fill(0xff, Math.floor(next() * bytes.length), Math.floor(next() * bytes.length));
    try {
      const gif = decodeGif(cut);
      for (const f of gif.frames) {
        assert.equal(f.indices.length, f.width * f.height);
        assert.equal(f.rgba().length, 4 * f.width * f.height);
        ++frames;
      }
    } catch (e) {
      if (e.name !== 'GifError') throw e;
      ++refused;
    }
  }
  assert.ok(frames > 300, `${frames} frames, ${refused} refused`);
});

// A GIF89a file of 4 x 2 frames over a 4-colour global table; each frame
// { codes (gifCodes at code size 2), minCodeSize, transparent } or raw
// bytes to put between the frames.
function gifOf(parts) {
  const out = [...Buffer.from('GIF89a'), 4, 0, 2, 0, 0x81, 1, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255];
  for (const p of parts) {
    if (p instanceof Uint8Array) { out.push(...p); continue; }
    if (p.transparent !== undefined) out.push(0x21, 0xf9, 4, 1, 0, 0, p.transparent, 0);
    const lzw = gifCodes(2, p.codes);
    out.push(0x2c, 0, 0, 0, 0, 4, 0, 2, 0, 0, p.minCodeSize ?? 2, lzw.length, ...lzw, 0);
  }
  out.push(0x3b);
  return Uint8Array.from(out);
}

test('decodeGif: warnings with offsets, strict reading, the fill of a frame cut short, composite', async (t) => {
  const whole = { codes: ['clear', 0, 1, 2, 3, 3, 2, 1, 0, 'end'] };
  const pixels = [0, 1, 2, 3, 3, 2, 1, 0];
  const cases = [
    { name: 'an unknown block after the first frame', file: gifOf([whole, Uint8Array.of(0x99, 1, 2, 3), whole]), frames: 1, at: 6 + 7 + 12 + 11 + 6 + 1 },
    { name: 'a later frame with minimum code size 12', file: gifOf([whole, { ...whole, minCodeSize: 12 }]), frames: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const gif = decodeGif(c.file);
      assert.equal(gif.frames.length, c.frames);
      assert.deepEqual(Array.from(gif.frames[0].indices), pixels);
      assert.equal(gif.warnings.length, 1, JSON.stringify(gif.warnings));
      assert.ok(gif.warnings[0].message.length > 10 && gif.warnings[0].offset > 30, JSON.stringify(gif.warnings[0]));
      if (c.at !== undefined) assert.equal(gif.warnings[0].offset, c.at);
      assert.throws(() => decodeGif(c.file, { strict: true }), (e) => {
        assert.ok(e instanceof GifError);
        assert.equal(e.offset, gif.warnings[0].offset);
        assert.ok(e.message.startsWith('vornlzw: ') && gif.warnings[0].message.startsWith(e.message.slice(9)), e.message);
        assert.deepEqual([e.gif.width, e.gif.height, e.gif.frames.length], [4, 2, 0]);
        return true;
      });
    });
  }
  await t.test('a frame whose data stops early is filled with its transparent index', () => {
    const gif = decodeGif(gifOf([{ codes: ['clear', 0, 1, 2, 'end'], transparent: 3 }]));
    const [f] = gif.frames;
    assert.equal(f.truncated, true);
    assert.deepEqual(Array.from(f.indices), [0, 1, 2, 3, 3, 3, 3, 3]);
    assert.equal(f.transparentIndex, 3);
    assert.equal(gif.warnings.length, 1);
    assert.throws(() => decodeGif(gifOf([{ codes: ['clear', 0, 1, 2, 'end'], transparent: 3 }]), { strict: true }), GifError);
  });
  await t.test('composite: the screen after each frame', () => {
    const gif = decodeGif(gifOf([whole, { codes: ['clear', 3, 3, 3, 3, 3, 3, 3, 0, 'end'], transparent: 3 }]), { composite: true });
    assert.equal(gif.frames.length, 2);
    sameBytes(gif.frames[0].composite, gif.frames[0].rgba(), 'the first frame covers the screen');
    // The second frame is transparent but for its last pixel: the first shows through.
    const expected = new Uint8ClampedArray(gif.frames[0].rgba());
    expected.set(gif.frames[1].rgba().subarray(28, 32), 28);
    sameBytes(gif.frames[1].composite, expected, 'the second frame over the first');
    assert.equal(decodeGif(gifOf([whole])).frames[0].composite, undefined);
  });
  await t.test('arguments', () => {
    assert.throws(() => decodeGif(null), (e) => e instanceof TypeError && /^vornlzw: decodeGif's argument \(the GIF file's bytes\) must be a Uint8Array, .* not null$/.test(e.message));
    assert.throws(() => decodeGif(new Uint8Array(20)), (e) => e instanceof GifError && e.gif !== undefined);
  });
});
