// geotiff.js - vornlzw/geotiff for browsers, workers and bundlers: the
// geotiff.js decoder (geotiff-decoder.js), with vornlzw.wasm fetched from
// beside this file.  Node takes geotiff.node.js.
import './load.js';
export * from './geotiff-decoder.js';
export { default } from './geotiff-decoder.js';
