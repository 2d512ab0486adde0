// decode-gif.js - the time decodeGif() takes over one GIF file in Node:
// the median and the fastest of many runs, after a few to warm up.
//
//   node bench/decode-gif.js FILE.gif [RUNS]     (default 201 runs)
import { readFileSync } from 'node:fs';
import { decodeGif } from 'vornlzw';

const [file, runs = '201'] = process.argv.slice(2);
if (!file) {
  console.error('usage: node bench/decode-gif.js FILE.gif [RUNS]');
  process.exit(2);
}
const bytes = new Uint8Array(readFileSync(file));
const frames = decodeGif(bytes).frames.length;
for (let i = 0; i < 10; ++i) decodeGif(bytes);
const ms = [];
for (let i = 0; i < +runs; ++i) {
  const t0 = performance.now();
  decodeGif(bytes);
  ms.push(performance.now() - t0);
}
ms.sort((a, b) => a - b);
console.log(`${file} (${bytes.length} bytes, ${frames} frame${frames === 1 ? '' : 's'}): decodeGif median ` +
  `${ms[ms.length >> 1].toFixed(2)} ms, fastest ${ms[0].toFixed(2)} ms over ${runs} runs`);
