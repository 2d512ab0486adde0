// api.js - what the package's main entry points export: the codec (core.js)
// and the GIF reader (gif.js).  Each entry point loads the WebAssembly
// module its own way first: vornlzw.js (browsers, workers, bundlers),
// vornlzw.node.js (Node's import), vornlzw.cjs (Node's require).
export { decode, encode, Decoder, LzwError, memoryBytes } from './core.js';
export { decodeGif, GifError } from './gif.js';
