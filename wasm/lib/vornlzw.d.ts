// vornlzw.d.ts - TypeScript declarations of the package's main module.

export type Dialect = 'tiff' | 'gif' | 'tiff-predictor';
export type Policy = 'strict' | 'tolerant';
export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer;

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
/** Encodes bytes as one LZW code stream (tiff-predictor: the 8-bit samples are differenced first). */
export function encode(data: Bytes, options?: EncodeOptions): Uint8Array;

export interface DecodeReport {
  ended: boolean;
  truncated: boolean;
  frozenCodes: number;
  missingClear: boolean;
  trailingBytes: number;
}

/** A streaming decoder over chunks of one code stream. */
export class Decoder {
  constructor(options?: DecodeOptions);
  /** Decodes the next chunk; returns the bytes it gave. */
  push(chunk: Bytes): Uint8Array;
  /** The input is over: returns the bytes held back; throws LzwError "truncated" under the strict policy without an end code. */
  finish(): Uint8Array;
  /** Frees the decoder without finishing the stream. */
  close(): void;
  readonly report: DecodeReport;
}

export interface GifFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Hundredths of a second. */
  delay: number;
  disposal: number;
  /** -1 when the frame has none. */
  transparentIndex: number;
  interlaced: boolean;
  /** RGB triples: the frame's own colour table or the file's. */
  palette: Uint8Array | null;
  /** One palette index per pixel, rows in display order. */
  indices: Uint8Array;
  /** The frame's data ended early or held a bad code; the rest is index 0. */
  truncated: boolean;
  /** The frame's pixels as RGBA, transparent ones 0, 0, 0, 0. */
  rgba(): Uint8ClampedArray;
}

export interface Gif {
  width: number;
  height: number;
  palette: Uint8Array | null;
  loopCount: number | undefined;
  frames: GifFrame[];
}

/** Reads a GIF file into its frames (tolerant, like web browsers). */
export function decodeGif(data: Bytes): Gif;

/** Bytes of WebAssembly memory the module holds now. */
export function memoryBytes(): number;

export class GifError extends Error {
  name: "GifError";
}
