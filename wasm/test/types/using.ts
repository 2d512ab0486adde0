// using.ts - `using` closes a Decoder at the end of its block (compiled
// with the ES2022 library and TypeScript's disposable declarations).
import { Decoder, encode } from 'vornlzw';

export function decodeAll(chunks: Uint8Array[]): number {
  using decoder = new Decoder();
  let n = 0;
  for (const chunk of chunks) n += decoder.push(chunk).length;
  return n + decoder.finish().length;
}
console.log(decodeAll([encode(new Uint8Array(10))]));
