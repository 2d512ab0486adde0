// vornlzw.node.js - the package's main module in Node (import): api.js, with
// vornlzw.wasm read from the file system.
import './load-node.js';
export * from './api.js';
