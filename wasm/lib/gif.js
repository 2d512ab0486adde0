// gif.js - GIF files (GIF87a, GIF89a) read into frames of palette indices
// by the library's one GIF reader (the containers layer's ReadGifFile, in
// the WebAssembly module), the same reader as the vornlzw tool's and the
// Python module's, with the same frames, indices and warnings.  This file
// only turns its result into JavaScript objects.
//
// Tolerant by default, as browsers read GIFs: a frame whose data stops early
// keeps its rows and the rest holds the transparent index, else the
// background index (the frame says `truncated`); an unknown block, a later
// frame that cannot be decoded or a file cut short ends the file there with
// the frames before it; each departure is a warning with its file offset.
// `strict: true` refuses every one of them with a GifError.
import { WasmBuffer, asBytes, moduleExports, textAt } from './core.js';

/** A GIF file the reader refuses; `offset` is where, `gif` what was read of the file before. */
export class GifError extends Error {
  constructor(message, { offset, gif } = {}) {
    super(message);
    this.name = 'GifError';
    this.offset = offset;
    this.gif = gif;
  }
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

// Copies `length` bytes at an address of the module's memory (none at 0).
function bytesAt(X, address, length) {
  const p = address >>> 0;
  return p ? new Uint8Array(X.memory.buffer, p, length).slice() : new Uint8Array(0);
}

// The reader's result (a GifFile in the module) as JavaScript objects.
function fileOf(X, g, composite) {
  const screen = (field) => X.vz_gif_screen(g, field);
  const loop = screen(2);
  const width = screen(0);
  const height = screen(1);
  const frames = [];
  for (let i = 0; i < screen(4); ++i) {
    const field = (k) => X.vz_gif_frame(g, i, k);
    const frame = {
      index: i,
      left: field(0), top: field(1), x: field(0), y: field(1), width: field(2), height: field(3),
      delay: field(4), disposal: field(5), transparentIndex: field(6),
      interlaced: field(7) !== 0, truncated: field(8) !== 0,
      palette: bytesAt(X, X.vz_gif_frame_palette(g, i), 3 * field(9)),
      indices: bytesAt(X, X.vz_gif_frame_pixels(g, i), field(2) * field(3)),
    };
    if (composite) frame.composite = new Uint8ClampedArray(bytesAt(X, X.vz_gif_frame_composite(g, i), 4 * screen(8) * screen(9)).buffer);
    frame.rgba = () => rgbaOf(frame);
    frames.push(frame);
  }
  const warnings = [];
  for (let i = 0; i < screen(5); ++i)
    warnings.push({ offset: X.vz_gif_warning_offset(g, i), message: textAt(X.vz_gif_warning_message(g, i) >>> 0) });
  const canvas = composite ? { canvasWidth: screen(8), canvasHeight: screen(9) } : {};
  return {
    width, height, ...canvas,
    backgroundIndex: screen(3),
    palette: screen(6) ? bytesAt(X, X.vz_gif_global_table(g), 3 * screen(6)) : null,
    loopCount: loop < 0 ? undefined : loop,
    frames, warnings,
  };
}

/**
 * Reads a GIF file: { width, height, backgroundIndex, palette, loopCount,
 * frames: [{ index, left, top (also x, y), width, height, delay (hundredths
 * of a second), disposal, transparentIndex (or -1), interlaced, palette,
 * indices (one byte per pixel, display order), truncated, rgba(), and with
 * composite: true the screen after the frame as RGBA, canvasWidth x
 * canvasHeight }], warnings: [{ offset, message }], and with composite:
 * true canvasWidth, canvasHeight (the screen, widened as browsers do to hold
 * a first frame that does not fit on it) }.  Options: strict (refuse damaged
 * files), composite.
 * Throws GifError when the file is refused.
 */
export function decodeGif(data, options) {
  const bytes = asBytes(data, "decodeGif's argument (the GIF file's bytes)");
  const o = options || {};
  if (typeof o !== 'object') throw new TypeError(`vornlzw: decodeGif's options must be an object, not ${typeof o}`);
  const X = moduleExports();
  const input = new WasmBuffer(bytes.length);
  let g = 0;
  try {
    input.fill(bytes);
    g = X.vz_gif_read(input.ptr, bytes.length, o.strict ? 1 : 0, o.composite ? 1 : 0) >>> 0;
    input.free();
    if (!g) throw new GifError('vornlzw: out of WebAssembly memory reading the GIF file');
    const gif = fileOf(X, g, !!o.composite);
    const error = X.vz_gif_error(g) >>> 0;
    if (error) throw new GifError(`vornlzw: ${textAt(error)}`, { offset: X.vz_gif_screen(g, 7), gif });
    return gif;
  } finally {
    input.free();
    if (g) X.vz_gif_free(g);
  }
}
