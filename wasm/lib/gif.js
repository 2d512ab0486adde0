// gif.js - GIF files (GIF87a, GIF89a) read into frames of palette indices.
//
// The container is parsed here; each frame's image data (its sub-blocks
// joined) is decoded by the library's GIF dialect with one index per byte at
// every code size, under the tolerant policy that web browsers follow
// (deferred clear codes, no clear code first, a stream cut short).  A file
// that ends early gives the frames it holds, the last one filled up with
// index 0 past its data; interlaced frames come in display order.
import { decode, LzwError, asBytes } from './core.js';

// The largest frame read: 2^28 pixels (16384 x 16384), 256 MiB of indices.
const MAX_PIXELS = 2 ** 28;

/** A GIF file the reader cannot make sense of (not its LZW data). */
export class GifError extends Error {
  constructor(message) {
    super(message);
    this.name = 'GifError';
  }
}

// Rows of an interlaced frame in the order they are stored.
function interlacedRows(height) {
  const rows = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]])
    for (let y = start; y < height; y += step) rows.push(y);
  return rows;
}

// Little-endian hosts (all that run WebAssembly in practice) take the
// colours four bytes at a time; others byte by byte.
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function rgbaOf(frame) {
  const { indices, palette, transparentIndex } = frame;
  const out = new Uint8ClampedArray(indices.length * 4);
  const colours = palette ? Math.min(256, Math.floor(palette.length / 3)) : 0;
  // One RGBA word per index; indices without a colour (and the transparent
  // one) stay 0, 0, 0, 0.
  const table = new Uint8Array(256 * 4);
  for (let k = 0; k < colours; ++k) {
    if (k === transparentIndex) continue;
    table[4 * k] = palette[3 * k];
    table[4 * k + 1] = palette[3 * k + 1];
    table[4 * k + 2] = palette[3 * k + 2];
    table[4 * k + 3] = 255;
  }
  if (littleEndian) {
    const words = new Uint32Array(table.buffer);
    const out32 = new Uint32Array(out.buffer);
    for (let i = 0; i < indices.length; ++i) out32[i] = words[indices[i]];
  } else {
    for (let i = 0, o = 0; i < indices.length; ++i, o += 4) {
      const k = 4 * indices[i];
      out[o] = table[k]; out[o + 1] = table[k + 1]; out[o + 2] = table[k + 2]; out[o + 3] = table[k + 3];
    }
  }
  return out;
}

/**
 * Reads a GIF file: { width, height, palette, loopCount, frames: [{ x, y,
 * width, height, delay (hundredths of a second), disposal, transparentIndex
 * (or -1), interlaced, palette, indices (one byte per pixel, display order),
 * truncated, rgba() }] }.
 */
export function decodeGif(data) {
  const b = asBytes(data, "decodeGif's argument (the GIF file's bytes)");
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF87a' && sig !== 'GIF89a') throw new GifError('not a GIF file');
  if (b.length < 13) throw new GifError('the GIF file ends inside its screen descriptor');
  const u16 = (i) => b[i] | (b[i + 1] << 8);
  const width = u16(6);
  const height = u16(8);
  let p = 13;
  let palette = null;
  if (b[10] & 0x80) {
    const n = 3 << ((b[10] & 7) + 1);
    palette = b.slice(p, p + n);
    p += n;
  }
  const frames = [];
  let loopCount = undefined;
  let control = { delay: 0, disposal: 0, transparentIndex: -1 };

  // The sub-blocks from p on: their data, and where they end.
  const subBlocks = (at, collect) => {
    const parts = [];
    let total = 0;
    for (;;) {
      if (at >= b.length) return { end: at, data: null, cut: true, parts, total };
      const n = b[at++];
      if (n === 0) break;
      const chunk = b.subarray(at, Math.min(b.length, at + n));
      if (collect) { parts.push(chunk); total += chunk.length; }
      at += n;
      if (at > b.length) return { end: b.length, cut: true, parts, total };
    }
    return { end: at, cut: false, parts, total };
  };
  const join = ({ parts, total }) => {
    if (parts.length === 1) return parts[0];
    const all = new Uint8Array(total);
    let o = 0;
    for (const q of parts) { all.set(q, o); o += q.length; }
    return all;
  };

  while (p < b.length) {
    const kind = b[p++];
    if (kind === 0x3b) break; // trailer
    if (kind === 0x21) {
      const label = b[p++];
      const blocks = subBlocks(p, true);
      const body = join(blocks);
      if (label === 0xf9 && body.length >= 4) {
        control = {
          disposal: (body[0] >> 2) & 7,
          delay: body[1] | (body[2] << 8),
          transparentIndex: body[0] & 1 ? body[3] : -1,
        };
      } else if (label === 0xff && body.length >= 14 && String.fromCharCode(...body.subarray(0, 11)) === 'NETSCAPE2.0' && body[11] === 1) {
        loopCount = body[12] | (body[13] << 8);
      }
      p = blocks.end;
      if (blocks.cut) break;
      continue;
    }
    if (kind !== 0x2c) {
      if (frames.length) break; // stray bytes after the last frame: stop there
      throw new GifError(`unknown GIF block 0x${kind.toString(16)} at byte ${p - 1}`);
    }
    if (p + 9 > b.length) break;
    const frame = {
      x: u16(p), y: u16(p + 2), width: u16(p + 4), height: u16(p + 6),
      delay: control.delay, disposal: control.disposal, transparentIndex: control.transparentIndex,
      interlaced: (b[p + 8] & 0x40) !== 0, palette, indices: null, truncated: false,
    };
    const flags = b[p + 8];
    p += 9;
    if (flags & 0x80) {
      const n = 3 << ((flags & 7) + 1);
      frame.palette = b.slice(p, p + n);
      p += n;
    }
    control = { delay: 0, disposal: 0, transparentIndex: -1 };
    if (p >= b.length) break;
    const minCodeSize = b[p++];
    if (minCodeSize < 2 || minCodeSize > 8) throw new GifError(`GIF LZW minimum code size ${minCodeSize} (2 to 8 are valid)`);
    const blocks = subBlocks(p, true);
    p = blocks.end;
    const pixels = frame.width * frame.height;
    if (pixels > MAX_PIXELS) throw new GifError(`GIF frame of ${frame.width} x ${frame.height} pixels (at most ${MAX_PIXELS} are read)`);
    const lzw = join(blocks);
    let indices;
    try {
      // The first output buffer is sized from the data, not from the frame
      // a file claims; the output stops at the frame's size.
      const guess = Math.min(pixels, lzw.length * 8 + 65536);
      indices = decode(lzw, { dialect: 'gif', bits: minCodeSize, policy: 'tolerant', expectedSize: guess, maxOutput: pixels, clip: true });
    } catch (e) {
      if (!(e instanceof LzwError) || !e.output) throw e;
      indices = e.output; // what came before the bad code
      frame.truncated = true;
    }
    if (indices.length > pixels) indices = indices.subarray(0, pixels);
    if (indices.length < pixels) {
      const full = new Uint8Array(pixels);
      full.set(indices);
      indices = full;
      frame.truncated = true;
    }
    if (blocks.cut) frame.truncated = true;
    if (frame.interlaced && frame.height > 1) {
      const shown = new Uint8Array(pixels);
      const rows = interlacedRows(frame.height);
      const w = frame.width;
      for (let i = 0; i < rows.length; ++i) shown.set(indices.subarray(i * w, i * w + w), rows[i] * w);
      indices = shown;
    }
    frame.indices = indices;
    frame.rgba = () => rgbaOf(frame);
    frames.push(frame);
    if (blocks.cut) break;
  }
  return { width, height, palette, loopCount, frames };
}
