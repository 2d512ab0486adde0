// core.js - the codec part of vornlzw's JavaScript interface: LZW decoding
// and encoding of GIF and TIFF code streams through the library's
// WebAssembly build.  api.js gathers it with decodeGif() for the entry
// points.
//
// The WebAssembly module is not loaded here: the entry point for the
// platform does that (load.js with fetch() for browsers and bundlers,
// load-node.js with the file system in Node, the CommonJS build
// synchronously) and hands the instance to attach().  The shim in the module
// (src/shim.cpp, over the C++ layer) holds the settings rules, the tolerant
// policy, the window loop and Predictor 2, so each call here crosses into
// WebAssembly once per buffer and only turns JavaScript values into the
// shim's numbers and back.  Addresses and lengths from the module are
// unsigned 32-bit numbers (`>>> 0`): the memory grows up to 4 GiB.

let X = null;
let heap = null;

/** Gives this module the WebAssembly instance's exports (once; later calls are ignored). */
export function attach(exports) {
  if (!X) X = exports;
}

/** True once attach() has run. */
export function attached() { return X !== null; }

function memory() {
  if (!heap || heap.buffer !== X.memory.buffer) heap = new Uint8Array(X.memory.buffer);
  return heap;
}

/** Bytes of WebAssembly memory the module holds now (it grows, never shrinks). */
export function memoryBytes() { return X.memory.buffer.byteLength; }

/** The NUL-terminated text at an address in the module's memory. */
export function textAt(address) {
  const m = memory();
  let end = address;
  while (m[end] !== 0) ++end;
  return new TextDecoder().decode(m.subarray(address, end));
}

/** The module's exports, for the other parts of the package (gif.js). */
export function moduleExports() { return X; }

// Results of the shim: vornlzw::Status's values, and one of its own.
const OK = 0;
const NEED_INPUT = 1;
const OUTPUT_FULL = 2;
const END = 3;
const TRUNCATED = 4;
const BAD_DATA = -1;
const NO_MEMORY = -4500;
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

// The largest buffer one allocation in the module gives: the C library
// extends its heap by less than 2 GiB at a time.
const MAX_BUFFER = 2 ** 31 - 2 ** 20;

function noMemory() {
  return new LzwError('vornlzw: out of WebAssembly memory (it holds at most 4 GiB)', { code: 'no-memory' });
}

// How a value is named in a message: its type, and short values themselves.
export function describe(value) {
  if (value === null) return 'null';
  if (value === undefined) return 'undefined';
  if (typeof value === 'string') return JSON.stringify(value.length > 20 ? `${value.slice(0, 20)}...` : value);
  if (typeof value === 'object') return `a ${value.constructor && value.constructor.name ? value.constructor.name : 'object'}`;
  return `${typeof value} ${String(value)}`;
}

// A whole number option as the shim's 32-bit signed integer (the shim says
// which values its settings take).
function integer(name, value) {
  if (!Number.isInteger(value) || value < 0) throw new RangeError(`vornlzw: ${name} must be a whole number, not ${describe(value)}`);
  return Math.min(value, 2 ** 31 - 1);
}

// Checks the options and turns them into the shim's settings; the module
// says whether the codec takes them.
function settings(options, encoder) {
  const o = options || {};
  const dialect = o.dialect === undefined ? 'tiff' : o.dialect;
  const mode = MODES[dialect];
  if (!mode) throw new RangeError(`vornlzw: dialect must be "gif", "tiff" or "tiff-predictor", not ${describe(dialect)}`);
  const bits = integer('bits', o.bits === undefined ? 8 : o.bits);
  const samples = integer('samplesPerPixel', o.samplesPerPixel === undefined ? 1 : o.samplesPerPixel);
  const usesRows = dialect === 'tiff-predictor' || (dialect === 'gif' && o.packed);
  const rowWidth = usesRows ? integer('rowWidth', o.rowWidth === undefined ? 0 : o.rowWidth) : 0;
  // GIF: one palette index per byte unless packed samples are asked for.
  const onePerByte = dialect === 'gif' && !o.packed ? 1 : 0;
  const problem = X.vz_settings_problem(encoder ? 1 : 0, mode, bits, samples, rowWidth, onePerByte) >>> 0;
  if (problem) throw new RangeError(`vornlzw: ${textAt(problem)}`);
  const policy = o.policy === undefined ? (dialect === 'gif' ? 'tolerant' : 'strict') : o.policy;
  if (policy !== 'strict' && policy !== 'tolerant') throw new RangeError(`vornlzw: policy must be "strict" or "tolerant", not ${describe(policy)}`);
  const limit = (name, value, hi) => {
    if (!Number.isInteger(value) || value < 0 || value > hi) throw new RangeError(`vornlzw: ${name} must be a whole number from 0 to ${hi}, not ${describe(value)}`);
    return value;
  };
  const expectedSize = o.expectedSize === undefined ? undefined : limit('expectedSize', o.expectedSize, 2 ** 32 - 2);
  const maxOutput = o.maxOutput === undefined ? 2 ** 32 - 1 : limit('maxOutput', o.maxOutput, 2 ** 32 - 1);
  return { mode, bits, samples, rowWidth, onePerByte, tolerant: policy === 'tolerant',
    allowTruncated: policy === 'tolerant' || !!o.allowTruncated, expectedSize, maxOutput };
}

/** The bytes of a typed array, DataView, ArrayBuffer or SharedArrayBuffer; `what` names the argument in the error. */
export function asBytes(data, what = 'the data') {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  throw new TypeError(`vornlzw: ${what} must be a Uint8Array, another typed array, a DataView or an ArrayBuffer, not ${describe(data)}`);
}

/** A buffer in WebAssembly memory that grows. */
export class WasmBuffer {
  constructor(capacity) {
    this.capacity = Math.max(1, capacity);
    this.ptr = X.vz_malloc(this.capacity) >>> 0;
    if (!this.ptr) throw noMemory();
  }
  grow(capacity) {
    const p = X.vz_realloc(this.ptr, capacity) >>> 0;
    if (!p) throw noMemory();
    this.ptr = p;
    this.capacity = capacity;
  }
  fill(bytes) {
    if (bytes.length > this.capacity) this.grow(bytes.length);
    memory().set(bytes, this.ptr);
  }
  copy(length, at = 0) { return memory().slice(this.ptr + at, this.ptr + at + length); }
  free() {
    if (this.ptr) X.vz_free(this.ptr);
    this.ptr = 0;
  }
}

function newCodec(encoder, s) {
  const c = X.vz_new(encoder ? 1 : 0, s.mode, s.bits, s.samples, s.rowWidth, s.onePerByte, s.tolerant ? 1 : 0) >>> 0;
  if (!c) throw noMemory();
  return c;
}

const outLength = (c) => X.vz_out_length(c) >>> 0;

// After OUTPUT_FULL: a larger output buffer, or an error past the limit.
function growOutput(c, out, s) {
  const length = outLength(c);
  if (length >= s.maxOutput) {
    throw new LzwError(`vornlzw: the decoded data exceeds maxOutput (${s.maxOutput} bytes)`, { code: 'too-large', offset: X.vz_input_used(c), output: out.copy(length) });
  }
  if (length >= MAX_BUFFER)
    throw new LzwError(`vornlzw: the decoded data exceeds ${MAX_BUFFER} bytes, the most one buffer in WebAssembly memory holds: decode it with a Decoder`, { code: 'no-memory' });
  out.grow(Math.min(s.maxOutput, MAX_BUFFER, Math.max(out.capacity * 2, 65536)));
  X.vz_output(c, out.ptr, out.capacity, length);
  return true;
}

// The stream was refused: the C++ layer's reason, where the refused code ends.
function badData(c, output) {
  const bits = X.vz_bits_read(c);
  const offset = Math.max(0, Math.ceil(bits / 8) - 1);
  return new LzwError(`vornlzw: ${textAt(X.vz_stop_text(c) >>> 0)} at input byte ${offset}`, { code: 'bad-data', offset, bitOffset: bits, output });
}

// Throws for a result that ends decoding with an error.
function decodeStatus(c, r, output) {
  if (r === BAD_DATA) throw badData(c, output());
  if (r === NO_MEMORY) throw noMemory();
  if (r < 0 || r === OK) throw new RangeError('vornlzw: no decoder for these settings');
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
  const bytes = asBytes(data);
  const s = settings(options, false);
  const c = newCodec(false, s);
  let input, out;
  try {
    input = new WasmBuffer(bytes.length);
    const guess = s.expectedSize !== undefined ? s.expectedSize + 1 : Math.max(65536, bytes.length * 3);
    out = new WasmBuffer(Math.min(guess, s.maxOutput, MAX_BUFFER));
    input.fill(bytes);
    X.vz_input(c, input.ptr, bytes.length);
    X.vz_output(c, out.ptr, out.capacity, 0);
    const output = () => out.copy(outLength(c));
    let r;
    while ((r = X.vz_decode(c)) === OUTPUT_FULL) growOutput(c, out, s);
    decodeStatus(c, r, output);
    if (r === NEED_INPUT) {
      while ((r = X.vz_decode_finish(c)) === OUTPUT_FULL) growOutput(c, out, s);
      if (r === TRUNCATED && !s.allowTruncated)
        throw new LzwError('vornlzw: the stream ends without its end code', { code: 'truncated', offset: bytes.length, output: output() });
    }
    return output();
  } finally {
    X.vz_delete(c);
    if (input) input.free();
    if (out) out.free();
  }
}

/**
 * Encodes bytes as one LZW code stream.  Options: dialect ("tiff" default,
 * "gif", "tiff-predictor": the samples or packed pixels are differenced first), bits
 * (GIF: 1 to 8; each byte one palette index below 2^bits unless packed),
 * packed, rowWidth, samplesPerPixel.  Returns the code stream.
 */
export function encode(data, options) {
  const bytes = asBytes(data);
  const s = settings(options, true);
  const c = newCodec(true, s);
  let input, out;
  try {
    input = new WasmBuffer(bytes.length);
    out = new WasmBuffer(Math.max(1024, bytes.length + (bytes.length >> 1) + 16));
    input.fill(bytes); // the module differences the copy for tiff-predictor
    X.vz_input(c, input.ptr, bytes.length);
    X.vz_output(c, out.ptr, out.capacity, 0);
    let r;
    while ((r = X.vz_encode(c)) === OUTPUT_FULL) growOutput(c, out, s);
    if (r === BAD_DATA) {
      const offset = X.vz_input_used(c);
      throw new LzwError(`vornlzw: byte ${offset} (${bytes[offset]}) is not a ${s.bits}-bit sample`, { code: 'bad-data', offset, output: out.copy(outLength(c)) });
    }
    if (r === NO_MEMORY) throw noMemory();
    if (r !== NEED_INPUT) throw new RangeError('vornlzw: no encoder for these settings');
    while (X.vz_encode_finish(c) === OUTPUT_FULL) growOutput(c, out, s);
    return out.copy(outLength(c));
  } finally {
    X.vz_delete(c);
    if (input) input.free();
    if (out) out.free();
  }
}

// A Decoder dropped without finish() or close() gives its codec and
// buffers back to the module when the garbage collector has collected it.
const released = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry((parts) => {
    X.vz_delete(parts.codec);
    X.vz_free(parts.input);
    X.vz_free(parts.output);
  })
  : null;

// The fields of the shim's report (vz_report) as the Decoder's report names
// them, and the names of vornlzw::Stop's values for report.stop.
const REPORT = [['ended', 0], ['truncated', 1], ['frozenCodes', 4], ['missingClear', 3], ['trailingBytes', 5], ['stop', 6]];
const STOPS = [null, 'end-code', 'cut-short', 'bad-code', 'table-full', 'no-leading-clear'];

/**
 * A streaming decoder: push(chunk) returns the bytes decoded from it,
 * finish() the rest once the input is over (and says how the stream ended
 * through the report).  The same options as decode().  Each holds about
 * 250 KiB of WebAssembly memory until finish(), close() or an error.
 */
export class Decoder {
  constructor(options) {
    this._s = settings(options, false);
    this._c = newCodec(false, this._s);
    this._in = new WasmBuffer(65536);
    this._out = new WasmBuffer(65536);
    this._inputTotal = 0;
    this._parts = { codec: this._c, input: this._in.ptr, output: this._out.ptr };
    this._done = false;
    this.report = { ended: false, truncated: false, frozenCodes: 0, missingClear: false, trailingBytes: 0, stop: null };
    if (released) released.register(this, this._parts, this);
  }

  // Runs the shim's call until it stops for something other than a full
  // output buffer, collecting the output.
  _run(call) {
    const c = this._c;
    const pieces = [];
    let total = 0;
    const take = () => {
      const n = outLength(c);
      if (n) { pieces.push(this._out.copy(n)); total += n; }
      X.vz_output(c, this._out.ptr, this._out.capacity, 0);
    };
    X.vz_output(c, this._out.ptr, this._out.capacity, 0);
    let r;
    while ((r = call(c)) === OUTPUT_FULL) take();
    take();
    for (const [name, field] of REPORT) {
      const v = X.vz_report(c, field);
      this.report[name] = name === 'stop' ? STOPS[v] : typeof this.report[name] === 'boolean' ? v !== 0 : v;
    }
    const output = () => concat(pieces, total);
    if (r !== NEED_INPUT && r !== END && r !== TRUNCATED) {
      try {
        decodeStatus(c, r, output);
      } finally {
        this._close();
      }
    }
    return { r, output: output() };
  }

  /** Decodes the next chunk of the stream; returns the bytes it gave. */
  push(chunk) {
    if (this._done) throw new Error('vornlzw: push() after finish(), close() or an error');
    const bytes = asBytes(chunk, 'the chunk');
    this._inputTotal += bytes.length;
    this._in.fill(bytes);
    this._parts.input = this._in.ptr;
    X.vz_input(this._c, this._in.ptr, bytes.length);
    return this._run(X.vz_decode).output;
  }

  /** The input is over: returns the bytes still held back. */
  finish() {
    if (this._done) return new Uint8Array(0);
    const { r, output } = this._run(X.vz_decode_finish);
    this._close();
    if (r === TRUNCATED && !this._s.allowTruncated)
      throw new LzwError('vornlzw: the stream ends without its end code', { code: 'truncated', offset: this._inputTotal, output });
    return output;
  }

  _close() {
    if (this._done) return;
    this._done = true;
    if (released) released.unregister(this);
    X.vz_delete(this._c);
    this._in.free();
    this._out.free();
  }

  /** Frees the decoder's WebAssembly memory without finishing the stream; later calls do nothing. */
  close() { this._close(); }
}

// `using decoder = new Decoder(...)` closes it at the end of the block.
if (typeof Symbol.dispose === 'symbol') Decoder.prototype[Symbol.dispose] = Decoder.prototype.close;

function concat(pieces, total) {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(total);
  let at = 0;
  for (const p of pieces) { all.set(p, at); at += p.length; }
  return all;
}
