"use strict";
Object.defineProperty(exports, "__esModule", { value: true });
// require.cts - a CommonJS program's view of the package (require()).
var vornlzw = require("vornlzw");
var back = vornlzw.decode(vornlzw.encode(new Uint8Array(4)));
console.log(back.length);
