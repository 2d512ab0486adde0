// geotiff-worker.node.js - vornlzw/geotiff-worker in Node: the Pool worker
// of geotiff-worker-jobs.js in a worker thread, with vornlzw.wasm read from
// the file system.  It runs in a plain worker_threads Worker (as
// createGeotiffWorker() in vornlzw/geotiff starts it), answering through
// parentPort, and in a Worker of the web-worker package (as geotiff.js's
// own Pool starts its workers in Node), which gives the thread a browser
// worker's postMessage and addEventListener.
import { parentPort } from 'node:worker_threads';
import { serveGeotiffJobs } from './geotiff-worker-jobs.js';

if (!parentPort) throw new Error('vornlzw/geotiff-worker runs in a worker thread: start it with createGeotiffWorker() from vornlzw/geotiff');
serveGeotiffJobs(typeof globalThis.postMessage === 'function' ? globalThis : parentPort, import('./load-node.js'));
