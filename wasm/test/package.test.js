// package.test.js - the npm package as a user gets it: `npm pack` gives a
// tarball with the modules, the declarations and the .wasm (and nothing
// of the tests); a scratch project installs it offline, runs the README's
// "Using it from JavaScript" examples on files made here, and type-checks a
// TypeScript file against the declarations.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync, symlinkSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { scratch, run, photo, python } from './helpers.js';

const pkg = fileURLToPath(new URL('..', import.meta.url));
const readme = readFileSync(join(pkg, '..', 'README.md'), 'utf8');

function readmeExamples() {
  const start = readme.indexOf('## Using it from JavaScript');
  const end = readme.indexOf('\n## ', start + 1);
  const section = readme.slice(start, end);
  return [...section.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
}

test('npm pack, install into a scratch project, run the README examples', async (t) => {
  const tmp = scratch('vornlzw-pkg-');
  t.after(() => tmp.remove());
  const packed = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', tmp.dir], { cwd: pkg }).toString());
  const files = packed[0].files.map((f) => f.path).sort();
  await t.test('the tarball holds the package and nothing else', () => {
    for (const f of ['package.json', 'lib/vornlzw.js', 'lib/core.js', 'lib/gif.js', 'lib/geotiff.js', 'lib/vornlzw.d.ts', 'lib/geotiff.d.ts', 'lib/vornlzw.wasm'])
      assert.ok(files.includes(f), f);
    assert.ok(!files.some((f) => f.startsWith('test/') || f.startsWith('node_modules/') || f.startsWith('src/')), files.join(' '));
  });

  const project = tmp.path('project');
  run('mkdir', ['-p', project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'scratch', version: '1.0.0', type: 'module', private: true }));
  const tarball = tmp.path(packed[0].filename);
  // Offline, from the tarball alone (the package has no dependencies);
  // geotiff and typescript are linked from the packages installed here.
  run('npm', ['install', '--offline', '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error', tarball], { cwd: project });
  for (const dep of ['geotiff', 'typescript']) symlinkSync(join(pkg, 'node_modules', dep), join(project, 'node_modules', dep));
  assert.ok(readdirSync(join(project, 'node_modules', 'vornlzw', 'lib')).includes('vornlzw.wasm'));

  // The files the examples read.
  const samples = photo(120, 90, 3);
  writeFileSync(tmp.path('map.raw'), samples);
  run('raw2tiff', ['-M', '-w', '120', '-l', '90', '-b', '3', '-p', 'rgb', '-c', 'none', tmp.path('map.raw'), tmp.path('plain.tif')]);
  run('tiffcp', ['-c', 'lzw:2', '-t', '-w', '32', '-l', '32', tmp.path('plain.tif'), join(project, 'map.tif')]);
  run(python, [join(pkg, 'test', 'make-gifs.py'), tmp.dir]);
  writeFileSync(join(project, 'anim.gif'), readFileSync(tmp.path('anim-16.gif')));

  const examples = readmeExamples();
  assert.ok(examples.length >= 3);
  for (const [i, code] of examples.entries()) {
    await t.test(`README example ${i + 1}`, () => {
      // ImageData is a browser class; Node gets a stand-in for the last line of the GIF example.
      const prelude = 'globalThis.ImageData ??= class { constructor(d, w) { this.data = d; this.width = w; } };\n';
      writeFileSync(join(project, `example${i + 1}.mjs`), prelude + code);
      const out = run(process.execPath, [`example${i + 1}.mjs`], { cwd: project }).toString();
      assert.ok(out.length > 0);
      if (i === 0) assert.match(out, /^\d+ true\ntrue\nbad-data 3 1\n$/);
      if (i === 1) assert.equal(out, '120 90 32400\n');
      if (i === 2) assert.match(out, /^48x40 at 0,0, 40 ms, first index \d+\n/);
    });
  }

  await t.test('the TypeScript declarations type-check a user program', () => {
    writeFileSync(join(project, 'example.ts'), readFileSync(join(pkg, 'test', 'types', 'example.ts')));
    writeFileSync(join(project, 'tsconfig.json'), readFileSync(join(pkg, 'test', 'types', 'tsconfig.json')));
    run(process.execPath, [join(project, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', project], { cwd: project });
  });
});
