// vornlzw.js - the package's main module for browsers, workers and bundlers:
// LZW decoding and encoding for GIF and TIFF code streams and GIF files read
// into frames (api.js), with vornlzw.wasm fetched from beside this file.
// Node's import takes vornlzw.node.js, its require vornlzw.cjs (see the
// "exports" of package.json); the geotiff.js decoder is vornlzw/geotiff.
import './load.js';
export * from './api.js';
