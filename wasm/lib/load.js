// load.js - loads vornlzw.wasm from beside this module with fetch(), for
// browsers, workers and bundles (a bundle looks for vornlzw.wasm beside
// itself: copy it there).  Node's entry points use load-node.js instead, so
// that browser bundles never see a Node module.
import { attach, attached } from './core.js';

if (!attached()) {
  const url = new URL('./vornlzw.wasm', import.meta.url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`vornlzw: cannot load ${url} (HTTP ${response.status})`);
  const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
  attach(instance.exports);
}
