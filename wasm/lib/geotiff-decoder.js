// geotiff-decoder.js - vornlzw as geotiff.js's decoder for LZW (TIFF compression 5).
//
//   import { addDecoder, fromArrayBuffer } from 'geotiff';
//   import { registerGeotiff } from 'vornlzw/geotiff';
//   registerGeotiff(addDecoder);
//
// geotiff.js undoes the predictor itself after decodeBlock (BaseDecoder's
// decode), for every sample size, so the block is decoded as plain TIFF LZW
// here and never differenced twice.  Strips without an end code are read as
// libtiff reads them.  The decoder runs where it is registered: each worker
// of geotiff.js's Pool keeps its own registry, so a Pool decodes with
// vornlzw when its workers are vornlzw/geotiff-worker (createGeotiffWorker()
// in the entry points, geotiff.js and geotiff.node.js).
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
 * (pass it in: `registerGeotiff(addDecoder)`).  By default LZW then never
 * goes to a Pool's workers, so that a read with geotiff.js's own Pool still
 * decodes with vornlzw (on this thread); with `{ preferWorker: true }` a
 * read with a Pool of vornlzw/geotiff-worker workers decodes in them and a
 * read without a Pool here.
 */
export function registerGeotiff(addDecoder, { preferWorker = false } = {}) {
  addDecoder(5, () => Promise.resolve(VornLzwDecoder), undefined, preferWorker);
}

export default VornLzwDecoder;
