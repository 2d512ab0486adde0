// geotiff-global.js - the demo page's stand-in for the "geotiff" module:
// the page loads geotiff.js's browser bundle (a classic script that sets
// globalThis.GeoTIFF), and vornlzw/geotiff imports BaseDecoder from here.
const G = globalThis.GeoTIFF;
export const { BaseDecoder, addDecoder, getDecoder, fromArrayBuffer } = G;
export default G;
