// vornlzw.d.ts - TypeScript declarations of the package's main module.

// Symbol.dispose, for programs compiled without TypeScript's disposable
// declarations (the same declaration as theirs, so the two merge).
declare global {
  interface SymbolConstructor {
    readonly dispose: unique symbol;
  }
}

export type Dialect = 'tiff' | 'gif' | 'tiff-predictor';
export type Policy = 'strict' | 'tolerant';
/** Bytes as any typed array, a DataView, an ArrayBuffer or a SharedArrayBuffer (their bytes are read). */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

export interface CodecOptions {
  /** The code stream's dialect; default "tiff". */
  dialect?: Dialect;
  /** GIF: 1 to 8 (default 8), the LZW minimum code size (2 for 1-bit); tiff-predictor: 1, 2, 4 or 8 (default). */
  bits?: number;
  /** GIF with packed: pixels per row (rows start on a byte); tiff-predictor: pixels per row, required. */
  rowWidth?: number;
  /** tiff-predictor: 1, 3 or 4 with 8-bit samples, 1 otherwise. */
  samplesPerPixel?: number;
  /** GIF: pack 1-, 2- and 4-bit samples into bytes, first in the high bits; default one index per byte. */
  packed?: boolean;
}

export interface DecodeOptions extends CodecOptions {
  /** The decoded size if known: the first output buffer is made that large. */
  expectedSize?: number;
  /** Refuse (LzwError "too-large") to decode more than this many bytes. */
  maxOutput?: number;
  /** "tolerant" (the default for GIF) reads what GIF readers and browsers accept; "strict" (the default for TIFF) refuses it. */
  policy?: Policy;
  /** Accept a stream without its end code under the strict policy too. */
  allowTruncated?: boolean;
}

export type EncodeOptions = CodecOptions;

export class LzwError extends Error {
  name: 'LzwError';
  code: 'bad-data' | 'truncated' | 'too-large' | 'no-memory';
  /** Input byte at which the fault lies. */
  offset: number | undefined;
  /** Decoder: bits of the stream read when the bad code ended. */
  bitOffset: number | undefined;
  /** The bytes decoded (or encoded) before the fault. */
  output: Uint8Array | undefined;
}

/** Decodes a whole LZW code stream. */
export function decode(data: Bytes, options?: DecodeOptions): Uint8Array;
/** Encodes bytes as one LZW code stream (tiff-predictor: the samples or packed pixels are differenced first). */
export function encode(data: Bytes, options?: EncodeOptions): Uint8Array;

/** Why a stream stopped: its end code, the input ended without one, a code the table does not define, a full table without a clear code (strict), no clear code first (strict). */
export type Stop = 'end-code' | 'cut-short' | 'bad-code' | 'table-full' | 'no-leading-clear';

export interface DecodeReport {
  ended: boolean;
  truncated: boolean;
  /** Tolerant: codes decoded while the table was full. */
  frozenCodes: number;
  /** Tolerant: the stream did not begin with a clear code. */
  missingClear: boolean;
  /** Bytes after the end code, offered and ignored. */
  trailingBytes: number;
  /** Why the stream stopped; null while it goes on. */
  stop: Stop | null;
}

/** A streaming decoder over chunks of one code stream; it holds WebAssembly memory until finish(), close() or an error. */
export class Decoder {
  constructor(options?: DecodeOptions);
  /** Decodes the next chunk; returns the bytes it gave. */
  push(chunk: Bytes): Uint8Array;
  /** The input is over: returns the bytes held back; throws LzwError "truncated" under the strict policy without an end code. */
  finish(): Uint8Array;
  /** Frees the decoder's WebAssembly memory without finishing the stream. */
  close(): void;
  /** close(), for `using decoder = new Decoder(...)`. */
  [Symbol.dispose](): void;
  readonly report: DecodeReport;
}

export interface GifFrame {
  /** 0 for the file's first image. */
  index: number;
  left: number;
  top: number;
  /** The same as left. */
  x: number;
  /** The same as top. */
  y: number;
  width: number;
  height: number;
  /** Hundredths of a second. */
  delay: number;
  disposal: number;
  /** -1 when the frame has none. */
  transparentIndex: number;
  interlaced: boolean;
  /** RGB triples: the frame's own colour table, else the file's, else a grey ramp. */
  palette: Uint8Array;
  /** One palette index per pixel, rows in display order. */
  indices: Uint8Array;
  /** The frame's data stopped early; the rest holds the transparent index, else the background index. */
  truncated: boolean;
  /** With composite: the logical screen after this frame, RGBA, as a browser shows it (Gif.canvasWidth x canvasHeight). */
  composite?: Uint8ClampedArray;
  /** The frame's pixels as RGBA, transparent ones 0, 0, 0, 0. */
  rgba(): Uint8ClampedArray;
}

/** A departure from the format that the tolerant reading accepted. */
export interface GifWarning {
  /** Its file offset. */
  offset: number;
  message: string;
}

export interface Gif {
  width: number;
  height: number;
  /** With composite: the size of the composites, the screen widened to hold a first frame that does not fit on it, as browsers do. */
  canvasWidth?: number;
  canvasHeight?: number;
  backgroundIndex: number;
  /** The global colour table (RGB triples), null when the file has none. */
  palette: Uint8Array | null;
  /** The NETSCAPE2.0 loop count (0: forever); undefined when the file has none. */
  loopCount: number | undefined;
  frames: GifFrame[];
  warnings: GifWarning[];
}

export interface GifOptions {
  /** Refuse every departure from the format (GifError) instead of reading as browsers do. */
  strict?: boolean;
  /** Also compose each frame on the screen (GifFrame.composite). */
  composite?: boolean;
}

/** Reads a GIF file into its frames (tolerant, like web browsers, unless strict). */
export function decodeGif(data: Bytes, options?: GifOptions): Gif;

/** Bytes of WebAssembly memory the module holds now. */
export function memoryBytes(): number;

/** A GIF file the reader refuses. */
export class GifError extends Error {
  name: 'GifError';
  /** The file offset the message is about. */
  offset: number | undefined;
  /** What was read of the file (screen, loop count; no frames). */
  gif: Gif | undefined;
}
