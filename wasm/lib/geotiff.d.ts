// geotiff.d.ts - TypeScript declarations of vornlzw/geotiff.
import { BaseDecoder } from 'geotiff';

/** geotiff.js's decoder for LZW (compression 5), decoding with vornlzw; geotiff.js applies the predictor. */
export class VornLzwDecoder extends BaseDecoder {
  decodeBlock(buffer: ArrayBufferLike): ArrayBufferLike;
}

/** Registers VornLzwDecoder for compression 5: `registerGeotiff(addDecoder)`. */
export function registerGeotiff(addDecoder: (cases: number | number[], importFn: () => Promise<typeof BaseDecoder>, ...rest: any[]) => void): void;

export default VornLzwDecoder;
