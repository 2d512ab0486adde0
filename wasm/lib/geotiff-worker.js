// geotiff-worker.js - vornlzw/geotiff-worker for browsers and bundlers: a
// module worker for geotiff.js's Pool in which vornlzw decodes LZW
// (geotiff-worker-jobs.js), with vornlzw.wasm fetched from beside this file
// (a bundle of it looks beside itself).  createGeotiffWorker() in
// vornlzw/geotiff starts one; Node takes geotiff-worker.node.js.
import { serveGeotiffJobs } from './geotiff-worker-jobs.js';

serveGeotiffJobs(globalThis, import('./load.js'));
