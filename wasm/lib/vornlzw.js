// vornlzw.js - the package's main module: LZW decoding and encoding for GIF
// and TIFF code streams (core.js, over the WebAssembly build vornlzw.wasm)
// and GIF files read into frames of palette indices (gif.js).  The geotiff.js
// decoder is the separate entry point vornlzw/geotiff (geotiff.js).
export { decode, encode, Decoder, LzwError, memoryBytes } from './core.js';
export { decodeGif, GifError } from './gif.js';
