// gif.js - GIF files (GIF87a, GIF89a) read into frames of palette indices.
//
// The container is parsed here; each frame's image data (its sub-blocks
// joined) is decoded by the library's GIF dialect with one index per byte at
// every code size, under the tolerant policy that web browsers follow
// (deferred clear codes, no clear code first, a stream cut short).  A file
// that ends early gives the frames it holds, the last one filled up with
// index 0 past its data; interlaced frames come in display order.
import { decode, LzwError } from './core.js';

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

function rgbaOf(frame) {
  const { indices, palette, transparentIndex } = frame;
  const out = new Uint8ClampedArray(indices.length * 4);
  const colours = palette ? palette.length / 3 : 0;
  for (let i = 0, o = 0; i < indices.length; ++i, o += 4) {
    const k = indices[i];
    if (k === transparentIndex || k >= colours) continue; // transparent (or no colour): 0, 0, 0, 0
    out[o] = palette[3 * k];
    out[o + 1] = palette[3 * k + 1];
    out[o + 2] = palette[3 * k + 2];
    out[o + 3] = 255;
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
  const b = data instanceof Uint8Array ? data : new Uint8Array(data.buffer ? data.buffer : data, data.byteOffset || 0, data.byteLength);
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
    let indices;
    try {
      indices = decode(join(blocks), { dialect: 'gif', bits: minCodeSize, policy: 'tolerant', expectedSize: pixels, maxOutput: pixels, clip: true });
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
