// geotiff-global.js - the demo page's stand-in for the "geotiff" module:
// demo.js loads geotiff.js's browser bundle (a classic script that sets
// globalThis.GeoTIFF) before importing vornlzw/geotiff, which imports
// BaseDecoder from here.
const G = globalThis.GeoTIFF;
if (!G) throw new Error('geotiff.js is not loaded (wasm/node_modules/geotiff: run npm ci in wasm/)');
export const { BaseDecoder, addDecoder, getDecoder, fromArrayBuffer } = G;
export default G;
