// core.js - the codec part of vornlzw's JavaScript interface: LZW decoding and
// encoding of GIF and TIFF code streams through the library's WebAssembly
// build.  vornlzw.js re-exports it with decodeGif().
//
// One ES module for Node 20 and browsers (also in workers): it loads
// vornlzw.wasm from beside itself at import time (top-level await), through
// the file system in Node and fetch() elsewhere.  The module imports nothing
// and brings no runtime; the shim compiled into it (src/shim.c) drives the
// C interface in loops, so each call here crosses into WebAssembly once per
// buffer.  decode() and encode() work on whole buffers; Decoder streams.

const wasmUrl = new URL('./vornlzw.wasm', import.meta.url);

async function wasmBytes() {
  if (wasmUrl.protocol === 'file:' && typeof process === 'object' && process.versions && process.versions.node) {
    const { readFile } = await import('node:fs/promises');
    return readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`vornlzw: cannot load ${wasmUrl} (${response.status})`);
  return response.arrayBuffer();
}

const { instance } = await WebAssembly.instantiate(await wasmBytes(), {});
const X = instance.exports;
let heap = new Uint8Array(X.memory.buffer);
function memory() {
  if (heap.buffer !== X.memory.buffer) heap = new Uint8Array(X.memory.buffer);
  return heap;
}

/** Bytes of WebAssembly memory the module holds now (it grows, never shrinks). */
export function memoryBytes() { return X.memory.buffer.byteLength; }

// Results of the shim (the C interface's, and two of its own).
const NEED_INPUT = 1;
const OUTPUT_FULL = 2;
const END = 3;
const BAD_DATA = -1;
const UNSUPPORTED = -2;
const NO_CLEAR_LATE = -3;
const GIF_UNPACKED = 0x100;
const MODES = { gif: 1, tiff: 2, 'tiff-predictor': 3 };

/** An LZW stream that cannot be decoded (or data that cannot be encoded). */
export class LzwError extends Error {
  constructor(message, { code, offset, bitOffset, output } = {}) {
    super(message);
    this.name = 'LzwError';
    this.code = code;               // 'bad-data' | 'truncated' | 'too-large' | 'no-memory'
    this.offset = offset;           // input byte at which the fault lies
    this.bitOffset = bitOffset;     // decoder: bits read when the bad code ended
    this.output = output;           // the bytes decoded (or encoded) before it
  }
}

// Checks the options and turns them into the shim's settings.
function settings(options, direction) {
  const o = options || {};
  const dialect = o.dialect === undefined ? 'tiff' : o.dialect;
  const mode = MODES[dialect];
  if (!mode) throw new RangeError(`vornlzw: dialect must be "gif", "tiff" or "tiff-predictor", not ${JSON.stringify(dialect)}`);
  const int = (name, value, lo, hi) => {
    if (!Number.isInteger(value) || value < lo || value > hi)
      throw new RangeError(`vornlzw: ${name} must be an integer from ${lo} to ${hi}, not ${value}`);
    return value;
  };
  let bits = 8;
  let samples = 1;
  let rowWidth = 0;
  if (dialect === 'gif') {
    bits = int('bits', o.bits === undefined ? 8 : o.bits, 1, 8);
    // One palette index per byte unless packed samples are asked for.
    if (o.packed) rowWidth = int('rowWidth', o.rowWidth === undefined ? 0 : o.rowWidth, 0, 65535);
    else bits |= GIF_UNPACKED;
  } else if (dialect === 'tiff-predictor') {
    bits = o.bits === undefined ? 8 : o.bits;
    if (![1, 2, 4, 8].includes(bits)) throw new RangeError(`vornlzw: tiff-predictor bits must be 1, 2, 4 or 8, not ${bits}`);
    samples = o.samplesPerPixel === undefined ? 1 : o.samplesPerPixel;
    if (bits === 8 ? ![1, 3, 4].includes(samples) : samples !== 1)
      throw new RangeError(`vornlzw: tiff-predictor takes 1, 3 or 4 samples per pixel with 8 bits, 1 with ${bits}; not ${samples}`);
    const limit = bits === 8 ? Math.floor(65535 / samples) : 65535;
    rowWidth = int('rowWidth', o.rowWidth, 1, limit);
  }
  const policy = o.policy === undefined ? (dialect === 'gif' ? 'tolerant' : 'strict') : o.policy;
  if (policy !== 'strict' && policy !== 'tolerant') throw new RangeError(`vornlzw: policy must be "strict" or "tolerant", not ${JSON.stringify(policy)}`);
  const expectedSize = o.expectedSize === undefined ? undefined : int('expectedSize', o.expectedSize, 0, 2 ** 32 - 2);
  const maxOutput = o.maxOutput === undefined ? 2 ** 32 - 1 : int('maxOutput', o.maxOutput, 0, 2 ** 32 - 1);
  return { dialect, mode, bits, samples, rowWidth, tolerant: policy === 'tolerant', policy,
    allowTruncated: policy === 'tolerant' || !!o.allowTruncated, expectedSize, maxOutput };
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  throw new TypeError('vornlzw: the data must be a Uint8Array, another typed array, a DataView or an ArrayBuffer');
}

// A buffer in WebAssembly memory that grows.
class WasmBuffer {
  constructor(capacity) {
    this.capacity = Math.max(1, capacity);
    this.ptr = X.vz_malloc(this.capacity);
    if (!this.ptr) throw new LzwError('vornlzw: out of memory', { code: 'no-memory' });
  }
  grow(capacity) {
    const p = X.vz_realloc(this.ptr, capacity);
    if (!p) throw new LzwError('vornlzw: out of memory', { code: 'no-memory' });
    this.ptr = p;
    this.capacity = capacity;
  }
  fill(bytes) {
    if (bytes.length > this.capacity) this.grow(bytes.length);
    memory().set(bytes, this.ptr);
  }
  copy(length) { return memory().slice(this.ptr, this.ptr + length); }
  free() {
    if (this.ptr) X.vz_free(this.ptr);
    this.ptr = 0;
  }
}

function newCodec(encoder, s) {
  const c = X.vz_new(encoder ? 1 : 0, s.mode, s.bits, s.samples, s.rowWidth, s.tolerant ? 1 : 0);
  if (!c) throw new LzwError('vornlzw: out of memory', { code: 'no-memory' });
  return c;
}

// After OUTPUT_FULL: a larger output buffer, or an error past the limit.
// Returns false when the output is to be cut at the limit instead.
function growOutput(c, out, s) {
  const length = X.vz_out_length(c);
  if (length >= s.maxOutput) {
    if (s.clip) return false;
    throw new LzwError(`vornlzw: the decoded data exceeds maxOutput (${s.maxOutput} bytes)`, { code: 'too-large', offset: X.vz_input_used(c), output: out.copy(length) });
  }
  out.grow(Math.min(s.maxOutput, Math.max(out.capacity * 2, 65536)));
  X.vz_output(c, out.ptr, out.capacity, length);
  return true;
}

function badData(c, out, what) {
  const bits = X.vz_bits_read(c);
  const offset = Math.max(0, Math.ceil(bits / 8) - 1);
  return new LzwError(`vornlzw: ${what} at input byte ${offset}`, { code: 'bad-data', offset, bitOffset: bits, output: out.copy(X.vz_out_length(c)) });
}

function decodeStatus(c, r, out) {
  if (r === BAD_DATA) throw badData(c, out, 'invalid code');
  if (r === NO_CLEAR_LATE) throw badData(c, out, 'the stream does not begin with a clear code');
  if (r === UNSUPPORTED) throw new RangeError('vornlzw: no decoder for these settings');
}

/**
 * Decodes a whole LZW code stream.  Options: dialect ("tiff" default, "gif",
 * "tiff-predictor"), bits, rowWidth, samplesPerPixel, packed (GIF: pack 1-,
 * 2- and 4-bit samples into bytes instead of one per byte), expectedSize (the
 * decoded size if known: the first buffer is made that large), maxOutput,
 * policy ("strict", "tolerant"; the default is tolerant for GIF) and
 * allowTruncated.  Returns the decoded bytes; throws LzwError.
 */
export function decode(data, options) {
  const s = settings(options, 'decode');
  if (options && options.clip) s.clip = true;
  const bytes = asBytes(data);
  const c = newCodec(false, s);
  let input, out;
  try {
    input = new WasmBuffer(bytes.length);
    const guess = s.expectedSize !== undefined ? s.expectedSize + (s.clip ? 0 : 1) : Math.max(65536, bytes.length * 3);
    out = new WasmBuffer(Math.min(guess, s.maxOutput));
    input.fill(bytes);
    X.vz_input(c, input.ptr, bytes.length);
    X.vz_output(c, out.ptr, out.capacity, 0);
    let r;
    for (;;) {
      r = X.vz_decode(c);
      if (r === OUTPUT_FULL) {
        if (growOutput(c, out, s)) continue;
        r = END; // cut at the limit
        break;
      }
      break;
    }
    decodeStatus(c, r, out);
    if (r === NEED_INPUT) {
      while ((r = X.vz_decode_finish(c)) === OUTPUT_FULL) if (!growOutput(c, out, s)) break;
      if (r !== END && r !== OUTPUT_FULL && !s.allowTruncated)
        throw new LzwError('vornlzw: the stream ends without its end code', { code: 'truncated', offset: bytes.length, output: out.copy(X.vz_out_length(c)) });
    }
    return out.copy(X.vz_out_length(c));
  } finally {
    X.vz_delete(c);
    if (input) input.free();
    if (out) out.free();
  }
}

// Horizontal differencing (TIFF Predictor 2), for encoding: 8-bit samples
// (`samples` to a pixel), or 1-, 2- and 4-bit pixels packed into bytes, first
// in the most significant bits, each row starting on a new byte.  The
// padding bits at the end of a row are differenced as pixels too, as the
// decoder undoes them, so that they come back as they were.
function difference(bytes, rowWidth, samples, bits) {
  const d = new Uint8Array(bytes);
  if (bits === 8) {
    const row = rowWidth * samples;
    for (let start = 0; start < d.length; start += row) {
      const end = Math.min(d.length, start + row);
      for (let i = end - 1; i >= start + samples; --i) d[i] = (bytes[i] - bytes[i - samples]) & 255;
    }
    return d;
  }
  const perByte = 8 / bits;
  const mask = (1 << bits) - 1;
  const rowBytes = Math.ceil(rowWidth / perByte);
  const pixel = (start, x) => (bytes[start + Math.floor(x / perByte)] >> (8 - bits * (1 + (x % perByte)))) & mask;
  for (let start = 0; start < d.length; start += rowBytes) {
    const width = Math.min(rowBytes, d.length - start) * perByte;
    for (let x = 1; x < width; ++x) {
      const shift = 8 - bits * (1 + (x % perByte));
      const at = start + Math.floor(x / perByte);
      const v = (pixel(start, x) - pixel(start, x - 1)) & mask;
      d[at] = (d[at] & ~(mask << shift)) | (v << shift);
    }
  }
  return d;
}

/**
 * Encodes bytes as one LZW code stream.  Options: dialect ("tiff" default,
 * "gif", "tiff-predictor": the samples or packed pixels are differenced first), bits
 * (GIF: 1 to 8; each byte one palette index below 2^bits unless packed),
 * packed, rowWidth, samplesPerPixel.  Returns the code stream.
 */
export function encode(data, options) {
  const s = settings(options, 'encode');
  let bytes = asBytes(data);
  if (s.dialect === 'tiff-predictor') bytes = difference(bytes, s.rowWidth, s.samples, s.bits);
  const c = newCodec(true, s);
  let input, out;
  try {
    input = new WasmBuffer(bytes.length);
    out = new WasmBuffer(Math.max(1024, bytes.length + (bytes.length >> 1) + 16));
    input.fill(bytes);
    X.vz_input(c, input.ptr, bytes.length);
    X.vz_output(c, out.ptr, out.capacity, 0);
    let r;
    while ((r = X.vz_encode(c)) === OUTPUT_FULL) growOutput(c, out, s);
    if (r === BAD_DATA) {
      const offset = X.vz_input_used(c);
      throw new LzwError(`vornlzw: byte ${offset} (${bytes[offset]}) is not a ${s.bits & 255}-bit sample`, { code: 'bad-data', offset, output: out.copy(X.vz_out_length(c)) });
    }
    if (r === UNSUPPORTED) throw new RangeError('vornlzw: no encoder for these settings');
    while (X.vz_encode_finish(c) === OUTPUT_FULL) growOutput(c, out, s);
    return out.copy(X.vz_out_length(c));
  } finally {
    X.vz_delete(c);
    if (input) input.free();
    if (out) out.free();
  }
}

// A Decoder dropped without finish() or close() gives its codec and
// buffers back when it is collected.
const released = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry(([codec, input, output]) => {
    X.vz_delete(codec);
    X.vz_free(input);
    X.vz_free(output);
  })
  : null;

/**
 * A streaming decoder: push(chunk) returns the bytes decoded from it,
 * finish() the rest once the input is over (and says how the stream ended
 * through the report).  The same options as decode().
 */
export class Decoder {
  constructor(options) {
    this._s = settings(options, 'decode');
    this._c = newCodec(false, this._s);
    this._in = new WasmBuffer(65536);
    this._out = new WasmBuffer(65536);
    this._held = null; // tolerant: the stream's first bytes until there are 4
    this._fed = false;
    this._inputTotal = 0;
    this._parts = [this._c, this._in.ptr, this._out.ptr];
    this._done = false;
    this.report = { ended: false, truncated: false, frozenCodes: 0, missingClear: false, trailingBytes: 0 };
    if (released) released.register(this, this._parts, this);
  }

  _run(finishing) {
    const c = this._c;
    const pieces = [];
    let total = 0;
    X.vz_output(c, this._out.ptr, this._out.capacity, 0);
    const take = () => {
      const n = X.vz_out_length(c);
      if (n) { pieces.push(this._out.copy(n)); total += n; }
      X.vz_output(c, this._out.ptr, this._out.capacity, 0);
    };
    let r;
    if (!finishing) {
      while ((r = X.vz_decode(c)) === OUTPUT_FULL) take();
      take();
      try {
        decodeStatus(c, r, { copy: () => joined() });
      } catch (e) {
        this._close();
        throw e;
      }
      if (r === END) this.report.ended = true;
    } else {
      while ((r = X.vz_decode_finish(c)) === OUTPUT_FULL) take();
      take();
    }
    function joined() {
      if (pieces.length === 1) return pieces[0];
      const all = new Uint8Array(total);
      let at = 0;
      for (const p of pieces) { all.set(p, at); at += p.length; }
      return all;
    }
    return { r, output: joined() };
  }

  /** Decodes the next chunk of the stream; returns the bytes it gave. */
  push(chunk) {
    if (this._done) throw new Error('vornlzw: push() after finish(), close() or an error');
    let bytes = asBytes(chunk);
    this._inputTotal += bytes.length;
    if (this.report.ended) {
      this.report.trailingBytes += bytes.length;
      return new Uint8Array(0);
    }
    if (this._held) {
      // Tolerant: the stream's first bytes go to the block together, so that
      // a stream without a clear code first can be read again from them.
      bytes = concat(this._held, bytes);
      this._held = null;
    }
    if (this._s.tolerant && !this._fed && bytes.length < 4) {
      this._held = bytes.slice();
      return new Uint8Array(0);
    }
    return this._feed(bytes);
  }

  _feed(bytes) {
    this._fed = true;
    this._in.fill(bytes);
    this._parts[1] = this._in.ptr;
    X.vz_input(this._c, this._in.ptr, bytes.length);
    const { r, output } = this._run(false);
    if (r === END) this.report.trailingBytes += X.vz_trailing(this._c);
    return output;
  }

  /** The input is over: returns the bytes still held back. */
  finish() {
    if (this._done) return new Uint8Array(0);
    let head = new Uint8Array(0);
    if (this._held) {
      const held = this._held;
      this._held = null;
      head = this._feed(held);
    }
    const { r, output } = this._run(true);
    this.report.frozenCodes = X.vz_frozen_codes(this._c);
    this.report.missingClear = X.vz_missing_clear(this._c) !== 0;
    this._close();
    const rest = concat(head, output);
    if (r !== END) {
      this.report.truncated = true;
      if (!this._s.allowTruncated)
        throw new LzwError('vornlzw: the stream ends without its end code', { code: 'truncated', offset: this._inputTotal, output: rest });
    }
    return rest;
  }

  _close() {
    if (this._done) return;
    this._done = true;
    if (released) released.unregister(this);
    X.vz_delete(this._c);
    this._in.free();
    this._out.free();
  }

  /** Frees the decoder without finishing the stream. */
  close() { this._close(); }
}

function concat(a, b) {
  if (!a.length) return b;
  if (!b.length) return a;
  const all = new Uint8Array(a.length + b.length);
  all.set(a);
  all.set(b, a.length);
  return all;
}

