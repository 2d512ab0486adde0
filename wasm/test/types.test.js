// types.test.js - the TypeScript declarations under tsc --strict, resolved
// through the package's own "exports" as a user's program resolves them:
// test/types/example.ts (every kind of bytes the functions take, among them
// an ArrayBuffer from `u8.buffer` and a SharedArrayBuffer, the GIF reader's
// results) with the ES2022 library, test/types/using.ts (`using` a
// Decoder) with TypeScript's disposable declarations, and
// test/types/require.cts (a CommonJS program's require()).
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { run } from './helpers.js';

const pkg = fileURLToPath(new URL('..', import.meta.url));
const tsc = join(pkg, 'node_modules', 'typescript', 'bin', 'tsc');

test('the declarations type-check user programs', async (t) => {
  for (const config of ['tsconfig.json', 'tsconfig.using.json', 'tsconfig.require.json']) {
    await t.test(config, () => {
      try {
        run(process.execPath, [tsc, '-p', join(pkg, 'test', 'types', config)], { cwd: pkg });
      } catch (e) {
        throw new Error(`tsc -p ${config}:\n${e.stdout}${e.stderr}`);
      }
    });
  }
});
