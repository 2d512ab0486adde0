// cjs.js - the source of lib/vornlzw.cjs, the package's main module for
// Node's require(): api.js bundled into one CommonJS file (esbuild, by
// `npm run build`), with vornlzw.wasm read and compiled synchronously.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { attach } from '../lib/core.js';

attach(new WebAssembly.Instance(new WebAssembly.Module(readFileSync(join(__dirname, 'vornlzw.wasm'))), {}).exports);
export * from '../lib/api.js';
