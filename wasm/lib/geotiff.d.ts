// geotiff.d.ts - TypeScript declarations of vornlzw/geotiff.
import { BaseDecoder } from 'geotiff';

/** geotiff.js's decoder for LZW (compression 5), decoding with vornlzw; geotiff.js applies the predictor. */
export class VornLzwDecoder extends BaseDecoder {
  decodeBlock(buffer: ArrayBufferLike): ArrayBufferLike;
}

/**
 * Registers VornLzwDecoder for compression 5: `registerGeotiff(addDecoder)`.
 * `preferWorker: true` sends LZW to a Pool's workers (make it with
 * createGeotiffWorker); by default LZW decodes on the registering thread.
 */
export function registerGeotiff(addDecoder: (cases: number | number[], importFn: () => Promise<typeof BaseDecoder>, ...rest: any[]) => void,
  options?: { preferWorker?: boolean }): void;

/** A Worker (in Node, a worker thread behind the Worker interface) running vornlzw/geotiff-worker: `new Pool(4, createGeotiffWorker)`. */
export function createGeotiffWorker(): Worker;

export default VornLzwDecoder;
