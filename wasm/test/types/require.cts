// require.cts - a CommonJS program's view of the package (require()).
import vornlzw = require('vornlzw');

const back: Uint8Array = vornlzw.decode(vornlzw.encode(new Uint8Array(4)));
console.log(back.length);
