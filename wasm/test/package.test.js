// package.test.js - the npm package as a user gets it: `npm pack` in a
// fresh copy of the sources (the files git knows, without the built module:
// its prepack script builds vornlzw.wasm and the CommonJS entry) gives a
// tarball with the modules, the declarations and the .wasm (and nothing of
// the tests); a scratch project installs it offline, runs the README's
// "Using it from JavaScript" examples on files made here, require()s it,
// type-checks a TypeScript file against the declarations, and bundles a
// page with the README's esbuild set-up that headless Chromium runs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, readdirSync, symlinkSync, mkdirSync, copyFileSync, existsSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join, dirname } from 'node:path';
import { scratch, run, photo, python, openInChromium, chromiumPath } from './helpers.js';

const pkg = fileURLToPath(new URL('..', import.meta.url));
const root = join(pkg, '..');
const readme = readFileSync(join(root, 'README.md'), 'utf8');

function readmeSection() {
  const start = readme.indexOf('## Using it from JavaScript');
  return readme.slice(start, readme.indexOf('\n## ', start + 1));
}
const readmeBlocks = (lang) => [...readmeSection().matchAll(new RegExp('```' + lang + '\\n([\\s\\S]*?)```', 'g'))].map((m) => m[1]);

// The sources a fresh clone has (git's tracked and new files), without
// anything built: what build.sh compiles and the package itself.
function freshCopy(dir) {
  const listed = run('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard', 'include', 'codec', 'containers', 'wasm'], { cwd: root })
    .toString().split('\0').filter((f) => f && !f.startsWith('wasm/demo/') && existsSync(join(root, f)));
  for (const f of listed) {
    mkdirSync(dirname(join(dir, f)), { recursive: true });
    copyFileSync(join(root, f), join(dir, f));
  }
  // `npm ci` in a clone installs the devDependencies (esbuild) that prepack uses.
  symlinkSync(join(pkg, 'node_modules'), join(dir, 'wasm', 'node_modules'));
  return join(dir, 'wasm');
}

test('npm pack from fresh sources, install into a scratch project, use it', async (t) => {
  const tmp = scratch('vornlzw-pkg-');
  t.after(() => tmp.remove());
  const sources = freshCopy(tmp.path('clone'));
  assert.ok(!existsSync(join(sources, 'lib', 'vornlzw.wasm')) && !existsSync(join(sources, 'lib', 'vornlzw.cjs')));
  const packed = JSON.parse(run('npm', ['pack', '--json', '--loglevel=error', '--pack-destination', tmp.dir], { cwd: sources }).toString());
  const files = packed[0].files.map((f) => f.path).sort();
  await t.test('the tarball holds the package and nothing else', () => {
    for (const f of ['package.json', 'lib/vornlzw.js', 'lib/vornlzw.node.js', 'lib/vornlzw.cjs', 'lib/api.js', 'lib/core.js', 'lib/gif.js',
      'lib/load.js', 'lib/load-node.js', 'lib/geotiff.js', 'lib/geotiff.node.js', 'lib/geotiff-decoder.js', 'lib/vornlzw.d.ts',
      'lib/geotiff.d.ts', 'lib/geotiff-worker.js', 'lib/geotiff-worker.node.js', 'lib/geotiff-worker-jobs.js', 'lib/geotiff-worker.d.ts',
      'lib/vornlzw.wasm'])
      assert.ok(files.includes(f), f);
    assert.ok(!files.some((f) => f.startsWith('test/') || f.startsWith('node_modules/') || f.startsWith('src/')), files.join(' '));
  });

  const project = tmp.path('project');
  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'scratch', version: '1.0.0', type: 'module', private: true }));
  const tarball = tmp.path(packed[0].filename);
  // Offline, from the tarball alone (the package has no dependencies);
  // geotiff, typescript and esbuild are linked from the packages installed here.
  run('npm', ['install', '--offline', '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error', tarball], { cwd: project });
  for (const dep of ['geotiff', 'typescript', 'esbuild', '@esbuild']) symlinkSync(join(pkg, 'node_modules', dep), join(project, 'node_modules', dep));
  const installed = join(project, 'node_modules', 'vornlzw', 'lib');
  assert.ok(readdirSync(installed).includes('vornlzw.wasm'));

  await t.test('the module imports nothing', () => {
    assert.deepEqual(WebAssembly.Module.imports(new WebAssembly.Module(readFileSync(join(installed, 'vornlzw.wasm')))), []);
  });

  // The files the examples read.
  const samples = photo(120, 90, 3);
  writeFileSync(tmp.path('map.raw'), samples);
  run('raw2tiff', ['-M', '-w', '120', '-l', '90', '-b', '3', '-p', 'rgb', '-c', 'none', tmp.path('map.raw'), tmp.path('plain.tif')]);
  run('tiffcp', ['-c', 'lzw:2', '-t', '-w', '32', '-l', '32', tmp.path('plain.tif'), join(project, 'map.tif')]);
  run(python, [join(pkg, 'test', 'make-gifs.py'), tmp.dir]);
  writeFileSync(join(project, 'anim.gif'), readFileSync(tmp.path('anim-16.gif')));

  const examples = readmeBlocks('js');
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
      if (i === 2) assert.equal(out, '32400\n');
      if (i === 3) assert.match(out, /^48x40 at 0,0, 40 ms, first index \d+\n/);
    });
  }

  await t.test('require() gives the same interface (the CommonJS entry)', () => {
    writeFileSync(join(project, 'use.cjs'), `
      const { decode, encode, Decoder, LzwError, decodeGif } = require('vornlzw');
      const data = Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) & 255);
      const back = decode(encode(data, { dialect: 'gif' }), { dialect: 'gif' });
      let code;
      try { decode(Uint8Array.of(0x80, 0x1f, 0xff, 0xff, 0xff)); } catch (e) { code = e instanceof LzwError && e.code; }
      const frames = decodeGif(require('node:fs').readFileSync('anim.gif')).frames.length;
      console.log(back.every((v, i) => v === data[i]), code, frames, typeof Decoder);`);
    assert.equal(run(process.execPath, ['use.cjs'], { cwd: project }).toString(), 'true bad-data 4 function\n');
  });

  await t.test('the TypeScript declarations type-check a user program', () => {
    writeFileSync(join(project, 'example.ts'), readFileSync(join(pkg, 'test', 'types', 'example.ts')));
    writeFileSync(join(project, 'tsconfig.json'), readFileSync(join(pkg, 'test', 'types', 'tsconfig.json')));
    run(process.execPath, [join(project, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', project], { cwd: project });
  });

  // The README's esbuild set-ups (its sh blocks that run esbuild, in order),
  // each bundling a page that headless Chromium runs to a known title.
  const pages = [
    { name: 'the module and vornlzw/geotiff', files: ['anim.gif'], title: 'true 4 true', app: `
      import { decode, encode, decodeGif } from 'vornlzw';
      import { VornLzwDecoder } from 'vornlzw/geotiff';
      const data = Uint8Array.from({ length: 100000 }, (_, i) => (i * 31) >> 7);
      const back = decode(encode(data, { dialect: 'gif' }), { dialect: 'gif' });
      const gif = decodeGif(new Uint8Array(await (await fetch('anim.gif')).arrayBuffer()));
      const block = new Uint8Array(new VornLzwDecoder({}).decodeBlock(encode(data).buffer));
      document.title = \`\${back.every((v, i) => v === data[i])} \${gif.frames.length} \${block.every((v, i) => v === data[i])}\`;` },
    { name: 'a geotiff.js Pool of vornlzw workers', files: ['map.tif'], title: '32400 true', app: `
      import { fromArrayBuffer, Pool } from 'geotiff';
      import { createGeotiffWorker } from 'vornlzw/geotiff';
      const image = await (await fromArrayBuffer(await (await fetch('map.tif')).arrayBuffer())).getImage();
      const alone = await image.readRasters({ interleave: true });
      const raster = await image.readRasters({ interleave: true, pool: new Pool(2, createGeotiffWorker) });
      document.title = \`\${raster.length} \${raster.every((v, i) => v === alone[i])}\`;` },
  ];
  const setups = readmeBlocks('sh').filter((b) => b.includes('esbuild'));
  for (const [i, p] of pages.entries()) {
    await t.test(`the README's esbuild set-up bundles a page that runs in Chromium: ${p.name}`, { skip: !existsSync(chromiumPath) && `no ${chromiumPath}` }, async () => {
      const dist = join(project, 'dist');
      rmSync(dist, { recursive: true, force: true });
      writeFileSync(join(project, 'app.js'), p.app);
      const esbuild = join(pkg, 'node_modules', '.bin', 'esbuild');
      for (const line of setups[i].trim().split('\n')) run('sh', ['-c', line.replace(/^npx esbuild /, `'${esbuild}' `)], { cwd: project });
      for (const bundle of readdirSync(dist).filter((f) => f.endsWith('.js')))
        assert.ok(!/node:|readFile/.test(readFileSync(join(dist, bundle), 'utf8')), `${bundle} holds no Node module`);
      writeFileSync(join(dist, 'index.html'), '<!doctype html><link rel="icon" href="data:,"><script type="module" src="app.js"></script>');
      for (const f of p.files) copyFileSync(join(project, f), join(dist, f));
      const { page, problems, close } = await openInChromium(dist, '/', tmp.path(`profile${i}`));
      try {
        await page.waitForFunction(() => document.title !== '', { timeout: 20000 });
        assert.equal(await page.title(), p.title);
        assert.deepEqual(problems, []);
      } finally {
        await close();
      }
    });
  }
});
