// example.ts - type-checked (tsc --strict --noEmit, with the ES2022 library
// and the DOM, that target's default) by types.test.js here and by
// package.test.js against the installed package: the declarations describe
// the interface as the README uses it.
import { decode, encode, Decoder, LzwError, decodeGif, GifError, type DecodeOptions, type Bytes } from 'vornlzw';
import { registerGeotiff, VornLzwDecoder, createGeotiffWorker } from 'vornlzw/geotiff';
import { addDecoder, Pool } from 'geotiff';

const options: DecodeOptions = { dialect: 'tiff-predictor', rowWidth: 64, samplesPerPixel: 3, policy: 'strict' };
const strip: Uint8Array = encode(new Uint8Array(64 * 3), options);
const pixels: Uint8Array = decode(strip, { ...options, expectedSize: 64 * 3 });
// Every kind of bytes the functions take at run time.
const kinds: Bytes[] = [strip, strip.buffer, new SharedArrayBuffer(4), new DataView(strip.buffer), new Uint16Array(2)];
for (const bytes of kinds) decode(bytes);
decode(strip.buffer);
const d = new Decoder({ dialect: 'gif', bits: 4 });
const parts: Uint8Array[] = [d.push(strip), d.finish()];
const stop: string | null = d.report.stop;
d[Symbol.dispose]();
const gif = decodeGif(new Uint8Array(0), { strict: true, composite: true });
const frames = gif.frames.map((f) => [f.left, f.top, f.x, f.delay, f.indices.length, f.rgba().length, f.composite?.length]);
const warnings: string[] = gif.warnings.map((w) => `${w.offset}: ${w.message}`);
try { decode(strip); } catch (e) { if (e instanceof LzwError) console.log(e.code, e.offset, e.output?.length); }
try { decodeGif(strip); } catch (e) { if (e instanceof GifError) console.log(e.offset, e.gif?.width); }
registerGeotiff(addDecoder);
registerGeotiff(addDecoder, { preferWorker: true });
const pool: Pool = new Pool(2, createGeotiffWorker);
const block: ArrayBufferLike = new VornLzwDecoder({ tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: 8, planarConfiguration: 1 }).decodeBlock(strip.buffer);
await pool.destroy();
console.log(pixels.length, parts.length, frames.length, warnings.length, block.byteLength, d.report.truncated, stop);
