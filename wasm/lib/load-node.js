// load-node.js - loads vornlzw.wasm from beside this module through Node's
// file system (the Node entry points' counterpart of load.js).
import { readFile } from 'node:fs/promises';
import { attach, attached } from './core.js';

if (!attached()) {
  const { instance } = await WebAssembly.instantiate(await readFile(new URL('./vornlzw.wasm', import.meta.url)), {});
  attach(instance.exports);
}
