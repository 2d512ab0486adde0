// geotiff-decoder.js - vornlzw as geotiff.js's decoder for LZW (TIFF compression 5).
//
//   import { addDecoder, fromArrayBuffer } from 'geotiff';
//   import { registerGeotiff } from 'vornlzw/geotiff';
//   registerGeotiff(addDecoder);
//
// geotiff.js undoes the predictor itself after decodeBlock (BaseDecoder's
// decode), for every sample size, so the block is decoded as plain TIFF LZW
// here and never differenced twice.  Strips without an end code are read as
// libtiff reads them.  The decoder runs where it is registered: geotiff.js's
// worker pool keeps its own registry, so register there too, or read without
// a pool.
import { BaseDecoder } from 'geotiff';
import { decode } from './core.js';

function sum(v) {
  if (typeof v === 'number') return v;
  let s = 0;
  for (const x of v) s += x;
  return s;
}

export class VornLzwDecoder extends BaseDecoder {
  decodeBlock(buffer) {
    const p = this.parameters || {};
    let expectedSize;
    if (p.tileWidth && p.tileHeight && p.bitsPerSample !== undefined) {
      const bits = p.planarConfiguration === 2 ? (typeof p.bitsPerSample === 'number' ? p.bitsPerSample : p.bitsPerSample[0]) : sum(p.bitsPerSample);
      expectedSize = Math.ceil((p.tileWidth * bits) / 8) * p.tileHeight;
    }
    const out = decode(new Uint8Array(buffer), { dialect: 'tiff', policy: 'tolerant', expectedSize });
    return out.buffer;
  }
}

/**
 * Registers VornLzwDecoder for compression 5 with geotiff.js's addDecoder
 * (pass it in: `registerGeotiff(addDecoder)`), not preferring a worker.
 */
export function registerGeotiff(addDecoder) {
  addDecoder(5, () => Promise.resolve(VornLzwDecoder), undefined, false);
}

export default VornLzwDecoder;
