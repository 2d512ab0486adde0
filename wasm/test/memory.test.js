// memory.test.js - the package with its WebAssembly memory grown past
// 2 GiB and up to its 4 GiB limit, where the module's addresses no longer
// fit a signed 32-bit number: every entry point gives the right bytes from
// buffers placed there, and asking for more than the memory holds is an
// LzwError "no-memory", after which the package goes on working.  Run in a
// process of its own (the memory never shrinks).  Open Decoders hold the
// low memory, so that the buffers of the calls tested are placed above: a
// decode() with a large expectedSize grows the memory in one step, and
// Decoders fill what it gave back until the memory grows again.
import test from 'node:test';
import assert from 'node:assert/strict';
import { decode, encode, Decoder, decodeGif, LzwError, memoryBytes } from 'vornlzw';
import { VornLzwDecoder } from 'vornlzw/geotiff';
import { photo, graphics, gifCodes, gifAround, sameBytes } from './helpers.js';

const GiB = 2 ** 30;

function everyEntryPoint() {
  // 9 MiB of samples (decode() with an expectedSize of 8 MiB or more once
  // returned wrong bytes past 2 GiB).
  const data = photo(1536, 2048, 3);
  const strip = encode(data, { dialect: 'tiff-predictor', samplesPerPixel: 3, rowWidth: 1536 });
  const options = { dialect: 'tiff-predictor', samplesPerPixel: 3, rowWidth: 1536 };
  sameBytes(decode(strip, { ...options, expectedSize: data.length }), data, 'decode with expectedSize');
  sameBytes(decode(strip, options), data, 'decode growing its buffer');
  const d = new Decoder(options);
  const parts = [];
  for (let i = 0; i < strip.length; i += 1 << 20) parts.push(d.push(strip.subarray(i, i + (1 << 20))));
  parts.push(d.finish());
  sameBytes(Buffer.concat(parts), data, 'Decoder');
  const plain = encode(data);
  const block = new VornLzwDecoder({ tileWidth: 1536 * 3, tileHeight: 2048, bitsPerSample: 8, planarConfiguration: 1 }).decodeBlock(plain.buffer);
  sameBytes(new Uint8Array(block), data, 'geotiff.js decoder');
  const indices = graphics(300, 200, 16);
  const gif = decodeGif(gifAround(300, 200, 4, encode(indices, { dialect: 'gif', bits: 4 })));
  sameBytes(gif.frames[0].indices, indices, 'decodeGif');
  const bad = new Uint8Array(plain.subarray(0, 100000));
  bad.fill(0xff, 50000, 50004);
  assert.throws(() => decode(bad), (e) => {
    assert.equal(e.code, 'bad-data');
    sameBytes(e.output.subarray(0, 40000), data.subarray(0, 40000), 'the bytes before a bad code');
    return true;
  });
  const literals = gifCodes(2, ['clear', 1, 2, 3, 0, 'end']);
  assert.deepEqual(Array.from(decode(literals, { dialect: 'gif', bits: 2 })), [1, 2, 3, 0]);
}

test('past 2 GiB and up to 4 GiB of WebAssembly memory', async (t) => {
  const held = [];
  t.after(() => { for (const d of held) d.close(); });
  const tiny = encode(new Uint8Array(1));
  const holdUpTo = (bytes) => {
    while (memoryBytes() < bytes) {
      decode(tiny, { expectedSize: Math.min(1.5 * GiB, bytes - memoryBytes() + 16 * 2 ** 20) });
      const top = memoryBytes();
      while (memoryBytes() === top) held.push(new Decoder());
    }
  };
  for (const [what, bytes] of [['past 2 GiB', 2 * GiB + 64 * 2 ** 20], ['past 3.5 GiB', 3.5 * GiB]]) {
    holdUpTo(bytes);
    await t.test(`${what}: every entry point, buffers placed high`, () => {
      assert.ok(memoryBytes() >= bytes);
      everyEntryPoint();
    });
  }
  await t.test('more than the 4 GiB hold is an LzwError "no-memory", and then all goes on', () => {
    const strip = encode(new Uint8Array(1000));
    holdUpTo(4 * GiB - 200 * 2 ** 20);
    assert.throws(() => decode(strip, { expectedSize: 1.5 * GiB }), (e) => e instanceof LzwError && e.code === 'no-memory');
    assert.throws(() => { for (;;) held.push(new Decoder()); }, (e) => e instanceof LzwError && e.code === 'no-memory');
    held.pop().close();  // room for the calls below
    for (let i = 0; i < 200; ++i) held.pop().close();
    everyEntryPoint();
    assert.ok(memoryBytes() > 4 * GiB - 2 ** 20, `${memoryBytes()} bytes`);
  });
});
