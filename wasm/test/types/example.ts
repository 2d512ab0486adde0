// example.ts - type-checked (tsc --noEmit) by package.test.js: the
// declarations describe the interface as the README uses it.
import { decode, encode, Decoder, LzwError, decodeGif, type DecodeOptions } from 'vornlzw';
import { registerGeotiff, VornLzwDecoder } from 'vornlzw/geotiff';
import { addDecoder } from 'geotiff';

const options: DecodeOptions = { dialect: 'tiff-predictor', rowWidth: 64, samplesPerPixel: 3, policy: 'strict' };
const strip: Uint8Array = encode(new Uint8Array(64 * 3), options);
const pixels: Uint8Array = decode(strip, { ...options, expectedSize: 64 * 3 });
const d = new Decoder({ dialect: 'gif', bits: 4 });
const parts: Uint8Array[] = [d.push(strip), d.finish()];
const frames = decodeGif(new Uint8Array(0)).frames.map((f) => [f.x, f.delay, f.indices.length, f.rgba().length]);
try { decode(strip); } catch (e) { if (e instanceof LzwError) console.log(e.code, e.offset, e.output?.length); }
registerGeotiff(addDecoder);
const block: ArrayBufferLike = new VornLzwDecoder({ tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: 8, planarConfiguration: 1 }).decodeBlock(strip.buffer);
console.log(pixels.length, parts.length, frames.length, block.byteLength, d.report.truncated);
