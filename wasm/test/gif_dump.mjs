#!/usr/bin/env node
// gif_dump.mjs - the JavaScript leg of tests/gif_agreement: prints the
// canonical dump of a GIF file as decodeGif() reads it (tolerant, or strict
// with --strict), one JSON object with the keys in the agreed order: loop,
// width, height, frames (each frame's indices by their SHA-256), warnings,
// error.
//
//   node wasm/test/gif_dump.mjs FILE [--strict]
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { decodeGif, GifError } from 'vornlzw';

const args = process.argv.slice(2);
const strict = args.includes('--strict');
const files = args.filter((a) => a !== '--strict');
if (files.length !== 1) {
  process.stderr.write('usage: node gif_dump.mjs FILE [--strict]\n');
  process.exit(2);
}

let gif, error = null;
try {
  gif = decodeGif(readFileSync(files[0]), { strict });
} catch (e) {
  if (!(e instanceof GifError) || !e.gif) throw e;
  // A refused file: the screen as far as it was read, no frames or warnings.
  gif = { ...e.gif, frames: [], warnings: [] };
  error = e.message.replace(/^vornlzw: /, '');
}
const dump = {
  loop: gif.loopCount === undefined ? null : gif.loopCount,
  width: gif.width,
  height: gif.height,
  frames: gif.frames.map((f) => ({
    left: f.left, top: f.top, width: f.width, height: f.height, delay: f.delay, disposal: f.disposal,
    transparent: f.transparentIndex, interlaced: f.interlaced, truncated: f.truncated,
    indices: createHash('sha256').update(f.indices).digest('hex'),
  })),
  warnings: gif.warnings.map((w) => ({ offset: w.offset, message: w.message })),
  error,
};
process.stdout.write(`${JSON.stringify(dump)}\n`);
