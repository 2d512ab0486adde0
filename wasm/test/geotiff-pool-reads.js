// geotiff-pool-reads.js - reads of TIFF files with geotiff.js, with and
// without a Pool, shared by the Pool's browser test (geotiff-pool.test.js,
// through geotiff-pool-page.js) and its benchmark (bench/pool.js, in Node
// and through the same page in Chromium).  The LZW decoder on the reading
// thread is vornlzw's or geotiff.js's as each read asks, registered
// preferring workers, so that with a Pool LZW goes to the Pool's workers:
// vornlzw's (createGeotiffWorker) or geotiff.js's own (its default workers).
import { addDecoder, fromArrayBuffer, getDecoder, BaseDecoder, Pool } from 'geotiff';
import { createGeotiffWorker, registerGeotiff } from 'vornlzw/geotiff';

const theirLzw = (await getDecoder(5, {})).constructor;

// The benchmark's floor: what geotiff.js does on the reading thread besides
// decoding and undoing the predictor, which a Pool's workers take over.
// Each block "decodes" to zeros of the block's size (chunky samples).
class NoLzw extends BaseDecoder {
  async decode() {
    const { tileWidth, tileHeight, bitsPerSample } = this.parameters;
    const bits = Array.from(bitsPerSample).reduce((a, b) => a + b, 0);
    return new ArrayBuffer(Math.ceil((tileWidth * bits) / 8) * tileHeight);
  }
}

function lzwHere(decoder) {
  if (decoder === 'vornlzw') registerGeotiff(addDecoder, { preferWorker: true });
  else if (decoder === 'none') addDecoder(5, () => Promise.resolve(NoLzw), undefined, false);
  else addDecoder(5, () => Promise.resolve(theirLzw));
}

/**
 * Reads with `decoder` ('vornlzw', 'geotiff.js', or 'none': LZW blocks
 * read as zeros, on this thread) in a Pool of `workers` workers (0: on this
 * thread), of files that `load(name)` gives as an ArrayBuffer.
 */
export function poolReads(load) {
  const pools = new Map();
  const pool = (decoder, workers) => {
    if (!workers) return undefined;
    const key = `${decoder} ${workers}`;
    if (!pools.has(key)) pools.set(key, decoder === 'vornlzw' ? new Pool(workers, createGeotiffWorker) : new Pool(workers));
    return pools.get(key);
  };
  const images = new Map();
  const image = async (name) => {
    if (!images.has(name)) images.set(name, await (await fromArrayBuffer(await load(name))).getImage());
    return images.get(name);
  };
  const read = async (name, decoder, workers) => {
    lzwHere(decoder);
    return (await image(name)).readRasters({ interleave: true, pool: pool(decoder, workers) });
  };

  return {
    /** The interleaved raster of file `name`, or the Error of the read. */
    async read(name, decoder, workers) {
      try {
        return await read(name, decoder, workers);
      } catch (e) {
        return e;
      }
    },

    /** Milliseconds of one read. */
    async time(name, decoder, workers) {
      const start = performance.now();
      await read(name, decoder, workers);
      return performance.now() - start;
    },

    async destroy() {
      for (const p of pools.values()) await p.destroy();
      pools.clear();
    },
  };
}
