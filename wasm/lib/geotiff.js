// geotiff.js - vornlzw/geotiff for browsers, workers and bundlers: the
// geotiff.js decoder (geotiff-decoder.js), with vornlzw.wasm fetched from
// beside this file, and the workers of a geotiff.js Pool that decodes with
// it.  Node takes geotiff.node.js.
import './load.js';
export * from './geotiff-decoder.js';
export { default } from './geotiff-decoder.js';

/**
 * A module worker running vornlzw/geotiff-worker, for geotiff.js's Pool:
 * `new Pool(4, createGeotiffWorker)`.  The URL is written so that bundlers
 * that follow `new Worker(new URL(...))` (webpack 5, Vite, Parcel) bundle
 * the worker; with esbuild, bundle lib/geotiff-worker.js as its own entry
 * point named geotiff-worker.js beside the bundle that calls this.
 */
export function createGeotiffWorker() {
  return new Worker(new URL('./geotiff-worker.js', import.meta.url), { type: 'module' });
}
