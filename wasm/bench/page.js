// page.js - the decoders of the benchmark as a browser loads them, and
// runBench(), which bench.js --browser calls through puppeteer-core:
// vornlzw's module, geotiff.js's browser bundle (its LZW decoder), the
// lzw-tiff-decoder module, omggif's script, and gifuct-js's CommonJS LZW
// module evaluated with an exports object of its own.
import { decode, decodeGif } from '../lib/vornlzw.js';
import { decompress as lzwTiffDecompress } from '../node_modules/lzw-tiff-decoder/index.mjs';
import { measure } from './measure.js';

const gifuct = {};
new Function('exports', await (await fetch('../node_modules/gifuct-js/lib/lzw.js')).text())(gifuct);

const fromBase64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

window.runBench = async (payload, options) => {
  const images = payload.map((im) => ({ ...im, data: fromBase64(im.data), tiff: fromBase64(im.tiff), gif: fromBase64(im.gif) }));
  const theirLzw = await GeoTIFF.getDecoder(5, { tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 });
  return measure(images, {
    ours: {
      tiff: (s, n) => decode(s, { dialect: 'tiff', expectedSize: n }),
      gif: (s, bits, n) => decode(s, { dialect: 'gif', bits, expectedSize: n }),
      gifRgba: (file) => decodeGif(file).frames[0].rgba(),
    },
    geotiff: (strip) => theirLzw.decodeBlock(strip),
    lzwTiff: (s, n) => lzwTiffDecompress(s, n),
    gifuct: (bits, s, n) => gifuct.lzw(bits, s, n),
    omggif: (file) => {
      const reader = new GifReader(file);
      const screen = new Uint8Array(reader.width * reader.height * 4);
      return () => reader.decodeAndBlitFrameRGBA(0, screen);
    },
  }, options);
};
window.benchReady = true;
