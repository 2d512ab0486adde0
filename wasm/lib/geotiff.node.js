// geotiff.node.js - vornlzw/geotiff in Node: the geotiff.js decoder
// (geotiff-decoder.js), with vornlzw.wasm read from the file system.
import './load-node.js';
export * from './geotiff-decoder.js';
export { default } from './geotiff-decoder.js';
