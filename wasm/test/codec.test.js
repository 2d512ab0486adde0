// codec.test.js - decode(), encode() and Decoder of the WebAssembly build:
// round trips in every dialect and sample size over generated images, the
// streaming decoder over chunk sizes down to one byte, the tolerant policy
// on crafted streams, and the errors (LzwError with its offset, bad options).
import test from 'node:test';
import assert from 'node:assert/strict';
import { decode, encode, Decoder, LzwError, memoryBytes } from 'vornlzw';
import { photo, graphics, noise, gifCodes } from './helpers.js';

const W = 301, H = 67;

const cases = [
  { name: 'tiff photo', data: photo(W, H, 3), options: { dialect: 'tiff' } },
  { name: 'tiff noise 200 KB (several 64 KiB windows)', data: noise(200000), options: { dialect: 'tiff' } },
  { name: 'tiff zeros 1 MB (long strings)', data: new Uint8Array(1 << 20), options: { dialect: 'tiff' } },
  { name: 'tiff-predictor rgb', data: photo(W, H, 3), options: { dialect: 'tiff-predictor', samplesPerPixel: 3, rowWidth: W } },
  { name: 'tiff-predictor rgba', data: photo(W, H, 4), options: { dialect: 'tiff-predictor', samplesPerPixel: 4, rowWidth: W } },
  ...[1, 2, 4].map((bits) => ({ name: `tiff-predictor ${bits}-bit packed pixels`, data: graphics(Math.ceil(W * bits / 8), H, 256),
    options: { dialect: 'tiff-predictor', bits, rowWidth: W } })),
  { name: 'gif 8-bit', data: photo(W, H), options: { dialect: 'gif', bits: 8 } },
  ...[1, 2, 3, 4, 5, 6, 7].map((bits) => ({ name: `gif ${bits}-bit, one index per byte`, data: graphics(W, H, 1 << bits), options: { dialect: 'gif', bits } })),
  { name: 'gif 4-bit packed, rows padded', data: graphics(W, H, 256).map((v) => v & 0xff), options: { dialect: 'gif', bits: 4, packed: true, rowWidth: 2 * W } },
  { name: 'empty tiff', data: new Uint8Array(0), options: { dialect: 'tiff' } },
  { name: 'empty gif', data: new Uint8Array(0), options: { dialect: 'gif', bits: 2 } },
];

test('round trips in every dialect', async (t) => {
  for (const c of cases) {
    await t.test(c.name, () => {
      const stream = encode(c.data, c.options);
      assert.deepEqual(decode(stream, c.options), c.data);
      assert.deepEqual(decode(stream, { ...c.options, expectedSize: c.data.length }), c.data);
      assert.deepEqual(decode(stream, { ...c.options, expectedSize: 1 }), c.data, 'a low expectedSize only sizes the first buffer');
    });
  }
});

test('the predictor dialect undoes the differencing the encoder applied', () => {
  const data = photo(W, H, 3);
  const plain = encode(data, { dialect: 'tiff-predictor', samplesPerPixel: 3, rowWidth: W });
  const differenced = decode(plain, { dialect: 'tiff' });
  assert.notDeepEqual(differenced, data);
  assert.equal(differenced[3], (data[3] - data[0]) & 255);
  assert.equal(differenced[3 * W], data[3 * W], 'each row starts afresh');
});

test('streaming Decoder gives the same bytes for any chunking', async (t) => {
  const data = photo(W, H, 1);
  for (const dialect of ['tiff', 'gif']) {
    const stream = encode(data, { dialect });
    for (const size of [1, 3, 1000, 70000]) {
      await t.test(`${dialect}, chunks of ${size}`, () => {
        const d = new Decoder({ dialect });
        const parts = [];
        for (let i = 0; i < stream.length; i += size) parts.push(d.push(stream.subarray(i, i + size)));
        parts.push(d.finish());
        assert.deepEqual(Buffer.concat(parts), Buffer.from(data));
        assert.equal(d.report.ended, true);
        assert.equal(d.report.truncated, false);
      });
    }
  }
  await t.test('bytes after the end code are counted, not decoded', () => {
    const stream = encode(data, { dialect: 'tiff' });
    const d = new Decoder({ dialect: 'tiff' });
    const out = Buffer.concat([d.push(Buffer.concat([stream, Buffer.from([1, 2, 3])])), d.push(new Uint8Array(5)), d.finish()]);
    assert.deepEqual(out, Buffer.from(data));
    assert.equal(d.report.trailingBytes, 8);
  });
});

test('truncated streams: strict refuses with the partial output, tolerant returns it', async (t) => {
  const data = photo(W, H, 1);
  for (const dialect of ['tiff', 'gif']) {
    const stream = encode(data, { dialect });
    const cut = stream.subarray(0, stream.length >> 1);
    await t.test(dialect, () => {
      assert.throws(() => decode(cut, { dialect, policy: 'strict' }), (e) => {
        assert.ok(e instanceof LzwError && e instanceof Error);
        assert.equal(e.code, 'truncated');
        assert.ok(e.output.length > 1000);
        assert.deepEqual(e.output, data.subarray(0, e.output.length));
        return true;
      });
      const tolerant = decode(cut, { dialect, policy: 'tolerant' });
      assert.deepEqual(tolerant, data.subarray(0, tolerant.length));
      assert.deepEqual(decode(cut, { dialect, policy: 'strict', allowTruncated: true }), tolerant);
      const d = new Decoder({ dialect, policy: 'strict' });
      const got = d.push(cut);
      assert.throws(() => d.finish(), (e) => e.code === 'truncated' && e.offset === cut.length);
      assert.ok(got.length <= tolerant.length);
    });
  }
});

test('a bad code is an LzwError at its input offset, with the bytes before it', () => {
  const data = photo(W, H, 1);
  const stream = encode(data, { dialect: 'tiff' });
  // Codes are 9 to 12 bits; a run of ones far into the stream is a code the
  // table does not hold yet.
  const bad = new Uint8Array(stream);
  const at = 5000;
  bad.fill(0xff, at, at + 4);
  assert.throws(() => decode(bad, { dialect: 'tiff' }), (e) => {
    assert.ok(e instanceof LzwError);
    assert.equal(e.name, 'LzwError');
    assert.equal(e.code, 'bad-data');
    assert.ok(e.offset >= at && e.offset <= at + 4, `offset ${e.offset}`);
    assert.ok(e.bitOffset > 8 * at && e.bitOffset <= 8 * (at + 5));
    // Codes that end before the damage decode to the image; the one that
    // runs into it may decode to other bytes before the bad code is met.
    assert.ok(e.output.length > 4000);
    assert.deepEqual(e.output.subarray(0, 4000), data.subarray(0, 4000));
    return true;
  });
  // The same through the streaming decoder, with the offset counted over chunks.
  const d = new Decoder({ dialect: 'tiff' });
  d.push(bad.subarray(0, 3000));
  assert.throws(() => d.push(bad.subarray(3000)), (e) => e.code === 'bad-data' && e.offset >= at && e.offset <= at + 4);
  // A stream of garbage from its first byte.
  assert.throws(() => decode(new Uint8Array([1, 2, 3, 4, 5, 6]), { dialect: 'tiff' }), (e) => e.code === 'bad-data' && e.offset <= 1);
});

test('tolerant policy on crafted GIF streams', async (t) => {
  const literals = Array.from({ length: 4000 }, (_, i) => (i * 7) & 255);
  await t.test('codes after a full table without a clear code (deferred clear)', () => {
    const stream = gifCodes(8, ['clear', ...literals, 'end']);
    assert.throws(() => decode(stream, { dialect: 'gif', policy: 'strict' }), (e) => e.code === 'bad-data');
    assert.deepEqual(decode(stream, { dialect: 'gif', policy: 'tolerant' }), Uint8Array.from(literals));
    const d = new Decoder({ dialect: 'gif' });
    const out = Buffer.concat([d.push(stream.subarray(0, 4000)), d.push(stream.subarray(4000)), d.finish()]);
    assert.deepEqual(out, Buffer.from(literals));
    assert.ok(d.report.frozenCodes > 100);
  });
  await t.test('no clear code first', () => {
    const stream = gifCodes(4, [1, 2, 3, 'clear', 4, 5, 'end']);
    assert.throws(() => decode(stream, { dialect: 'gif', bits: 4, policy: 'strict' }), (e) => e.code === 'bad-data' && e.offset === 0);
    assert.deepEqual(decode(stream, { dialect: 'gif', bits: 4 }), Uint8Array.from([1, 2, 3, 4, 5]));
    for (const size of [1, 2, 5]) {
      const d = new Decoder({ dialect: 'gif', bits: 4 });
      const parts = [];
      for (let i = 0; i < stream.length; i += size) parts.push(d.push(stream.subarray(i, i + size)));
      parts.push(d.finish());
      assert.deepEqual(Buffer.concat(parts), Buffer.from([1, 2, 3, 4, 5]), `chunks of ${size}`);
      assert.equal(d.report.missingClear, true);
    }
  });
  await t.test('a 2-byte stream without a clear code, pushed byte by byte', () => {
    const stream = gifCodes(2, [1, 'end']);
    const d = new Decoder({ dialect: 'gif', bits: 2 });
    const out = Buffer.concat([d.push(stream.subarray(0, 1)), d.push(stream.subarray(1)), d.finish()]);
    assert.deepEqual(out, Buffer.from([1]));
    assert.equal(d.report.missingClear, true);
  });
});

test('encode refuses a byte that is not a sample, at its offset', () => {
  const data = graphics(64, 8, 8);
  data[300] = 8;
  assert.throws(() => encode(data, { dialect: 'gif', bits: 3 }), (e) => e instanceof LzwError && e.code === 'bad-data' && e.offset === 300);
  data[300] = 16;
  assert.throws(() => encode(data, { dialect: 'gif', bits: 4 }), (e) => e.code === 'bad-data' && e.offset === 300);
});

test('maxOutput limits what an untrusted stream may decode to', () => {
  const stream = encode(new Uint8Array(1 << 20), { dialect: 'tiff' });
  assert.throws(() => decode(stream, { dialect: 'tiff', maxOutput: 100000 }), (e) => e.code === 'too-large' && e.output.length === 100000);
  assert.equal(decode(stream, { dialect: 'tiff', maxOutput: 1 << 20 }).length, 1 << 20);
});

test('options and inputs are checked', () => {
  const bad = [
    { dialect: 'lzw' },
    { dialect: 'gif', bits: 9 },
    { dialect: 'gif', bits: 0 },
    { dialect: 'tiff-predictor' },
    { dialect: 'tiff-predictor', rowWidth: 10, samplesPerPixel: 2 },
    { dialect: 'tiff-predictor', rowWidth: 10, bits: 4, samplesPerPixel: 3 },
    { dialect: 'tiff-predictor', rowWidth: 30000, samplesPerPixel: 3 },
    { dialect: 'tiff', policy: 'lenient' },
  ];
  for (const o of bad) assert.throws(() => decode(new Uint8Array(4), o), RangeError, JSON.stringify(o));
  assert.throws(() => decode('text'), TypeError);
  // Typed arrays and ArrayBuffers are taken as their bytes.
  const stream = encode(Uint8Array.from([1, 2, 3, 4]));
  assert.deepEqual(decode(stream.buffer), Uint8Array.from([1, 2, 3, 4]));
  assert.deepEqual(decode(new DataView(stream.buffer)), Uint8Array.from([1, 2, 3, 4]));
});

test('memory is given back', () => {
  // Thousands of codecs, each with its work area: the WebAssembly memory
  // must not grow with their number.
  const data = photo(100, 100);
  const stream = encode(data, { dialect: 'gif' });
  for (let i = 0; i < 50; ++i) decode(stream, { dialect: 'gif' });
  const before = memoryBytes();
  for (let i = 0; i < 3000; ++i) {
    decode(stream, { dialect: 'gif' });
    const d = new Decoder({ dialect: 'gif' });
    d.push(stream);
    d.finish();
    try { decode(stream.subarray(0, 10), { dialect: 'gif', policy: 'strict' }); } catch { /* truncated */ }
  }
  const grown = memoryBytes() - before;
  assert.ok(grown < 1 << 20, `memory grew by ${grown} bytes`);
});

test('damaged streams give bytes or an LzwError, in every dialect and policy', () => {
  const data = photo(120, 40, 3);
  const settings = [
    { dialect: 'tiff' },
    { dialect: 'tiff-predictor', samplesPerPixel: 3, rowWidth: 120 },
    { dialect: 'tiff-predictor', bits: 2, rowWidth: 120 },
    { dialect: 'gif', bits: 8 },
    { dialect: 'gif', bits: 2 },
    { dialect: 'gif', bits: 4, packed: true, rowWidth: 33 },
  ];
  let seed = 99;
  const next = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  for (const s of settings) {
    const input = s.dialect === 'gif' && s.bits < 8 ? data.map((v) => v & ((1 << s.bits) - 1)) : data;
    const stream = encode(s.dialect === 'gif' && s.packed ? data.subarray(0, 2000) : input, s);
    for (let round = 0; round < 150; ++round) {
      const bad = new Uint8Array(stream);
      for (let k = 0; k < 1 + (round % 5); ++k) bad[Math.floor(next() * bad.length)] ^= 1 << Math.floor(next() * 8);
      for (const policy of ['strict', 'tolerant']) {
        try {
          decode(bad, { ...s, policy, maxOutput: 1 << 20 });
        } catch (e) {
          if (!(e instanceof LzwError)) throw e;
          assert.ok(['bad-data', 'truncated', 'too-large'].includes(e.code), e.code);
          assert.ok(e.output instanceof Uint8Array);
        }
      }
    }
  }
});

test('the settings limits are the C++ layer\'s, at each boundary', async (t) => {
  // The longest row of each predictor layout (vornlzw::max_predictor_row_width),
  // and the GIF code sizes; one past each is refused with the module's sentence.
  const layouts = [
    { bits: 8, samplesPerPixel: 1, longest: 65535, refused: /row width must be from 0 to 65535/ },
    { bits: 8, samplesPerPixel: 3, longest: 21845, refused: /at most 21845 pixels/ },
    { bits: 8, samplesPerPixel: 4, longest: 16384, refused: /at most 16384 pixels/ },
    { bits: 1, samplesPerPixel: 1, longest: 65528, refused: /at most 65528 pixels/ },
    { bits: 2, samplesPerPixel: 1, longest: 65532, refused: /at most 65532 pixels/ },
    { bits: 4, samplesPerPixel: 1, longest: 65534, refused: /at most 65534 pixels/ },
  ];
  for (const { longest, refused, ...layout } of layouts) {
    await t.test(`tiff-predictor, ${layout.bits}-bit samples, ${layout.samplesPerPixel} per pixel`, () => {
      const options = { dialect: 'tiff-predictor', ...layout, rowWidth: longest };
      const rowBytes = layout.bits === 8 ? longest * layout.samplesPerPixel : Math.ceil(longest * layout.bits / 8);
      const rows = photo(rowBytes, 2, 1);
      assert.deepEqual(decode(encode(rows, options), options), rows, 'the longest row');
      const over = { ...options, rowWidth: longest + 1 };
      assert.throws(() => encode(rows, over), (e) => e instanceof RangeError && refused.test(e.message), 'encode');
      assert.throws(() => decode(new Uint8Array(4), over), (e) => e instanceof RangeError && refused.test(e.message), 'decode');
      assert.throws(() => new Decoder(over), RangeError, 'Decoder');
      assert.throws(() => decode(new Uint8Array(4), { ...options, rowWidth: 0 }), /needs the row width/);
    });
  }
  await t.test('GIF code sizes 1 to 8, packed rows up to 65535 pixels', () => {
    for (const bits of [1, 8]) assert.equal(decode(encode(new Uint8Array(10), { dialect: 'gif', bits }), { dialect: 'gif', bits }).length, 10);
    for (const bits of [0, 9]) assert.throws(() => encode(new Uint8Array(1), { dialect: 'gif', bits }), /supported with 1 to 8 bits per sample/);
    const packed = { dialect: 'gif', bits: 1, packed: true };
    assert.equal(decode(encode(new Uint8Array(8192), { ...packed, rowWidth: 65535 }), { ...packed, rowWidth: 65535 }).length, 8192);
    assert.throws(() => decode(new Uint8Array(4), { ...packed, rowWidth: 65536 }), /row width must be from 0 to 65535/);
  });
});

test('messages say what was expected', () => {
  const cases = [
    [() => decode(null), TypeError, /^vornlzw: the data must be a Uint8Array, .* not null$/],
    [() => encode('text'), TypeError, /not "text"$/],
    [() => new Decoder().push(42), TypeError, /^vornlzw: the chunk must be .* not number 42$/],
    [() => decode(new Uint8Array(4), { dialect: 'tiff-predictor', rowWidth: 10, samplesPerPixel: 2 }), RangeError,
      /^vornlzw: the TIFF predictor is supported for 8-bit samples with 1, 3 or 4 samples per pixel and for 1-, 2- or 4-bit samples with 1 sample per pixel$/],
    [() => decode(new Uint8Array(4), { dialect: 'gif', bits: '8' }), RangeError, /^vornlzw: bits must be a whole number, not "8"$/],
    [() => decode(new Uint8Array(4), { dialect: 'tiff-predictor', rowWidth: 1.5 }), RangeError, /rowWidth must be a whole number, not number 1.5/],
    [() => decode(new Uint8Array(4), { dialect: 'LZW' }), RangeError, /dialect must be "gif", "tiff" or "tiff-predictor", not "LZW"/],
    [() => decode(new Uint8Array(4), { maxOutput: -1 }), RangeError, /maxOutput must be a whole number from 0 to 4294967295, not number -1/],
    [() => decode(Uint8Array.of(0x80, 0x1f, 0xff, 0xff, 0xff)), LzwError, /^vornlzw: invalid LZW code at input byte 3$/],
    [() => decode(Uint8Array.of(1, 2, 3, 4, 5)), LzwError, /^vornlzw: the LZW data does not begin with a clear code at input byte 1$/],
    [() => decode(gifCodes(8, ['clear', ...Array.from({ length: 4000 }, (_, i) => i & 255), 'end']), { dialect: 'gif', policy: 'strict' }), LzwError,
      /^vornlzw: the LZW code table is full and no clear code follows at input byte \d+$/],
  ];
  for (const [call, kind, message] of cases) assert.throws(call, (e) => e instanceof kind && message.test(e.message), String(call));
});

test('Decoder: report.stop, Symbol.dispose, and decoders never closed are given back', async (t) => {
  const stream = encode(photo(64, 64));
  await t.test('report.stop says why the stream stopped', () => {
    const stops = [
      [stream, 'end-code'],
      [stream.subarray(0, 100), 'cut-short'],
      [Uint8Array.of(0x80, 0x1f, 0xff, 0xff, 0xff), 'bad-code'],
    ];
    for (const [bytes, stop] of stops) {
      const d = new Decoder({ policy: 'tolerant' });
      try { d.push(bytes); d.finish(); } catch { /* bad code */ }
      assert.equal(d.report.stop, stop);
    }
  });
  await t.test('Symbol.dispose closes the decoder (what `using` calls)', () => {
    const d = new Decoder();
    d.push(stream.subarray(0, 10));
    d[Symbol.dispose]();
    assert.throws(() => d.push(stream), /push\(\) after finish\(\), close\(\) or an error/);
    d[Symbol.dispose]();
  });
  await t.test('the garbage collector gives back what decoders never closed hold', async () => {
    const { setFlagsFromString } = await import('node:v8');
    const { runInNewContext } = await import('node:vm');
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    const abandon = (n) => { for (let i = 0; i < n; ++i) new Decoder().push(stream.subarray(0, 1000)); };
    const collect = async () => { for (let i = 0; i < 4; ++i) { gc(); await new Promise((r) => setTimeout(r, 10)); } };
    abandon(200);
    await collect();
    const before = memoryBytes();
    // 4000 decoders of about 250 KiB each would take 1 GB if none came back.
    for (let round = 0; round < 20; ++round) {
      abandon(200);
      await collect();
    }
    const grown = memoryBytes() - before;
    assert.ok(grown < 200 * 2 ** 20, `memory grew by ${grown} bytes`);
  });
});
