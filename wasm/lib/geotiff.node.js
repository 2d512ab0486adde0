// geotiff.node.js - vornlzw/geotiff in Node: the geotiff.js decoder
// (geotiff-decoder.js), with vornlzw.wasm read from the file system, and
// the workers of a geotiff.js Pool that decodes with it: worker_threads
// threads running geotiff-worker.node.js, each behind the browser Worker
// interface that the Pool talks to (Node 20 has no Worker class of its own).
import { Worker as Thread } from 'node:worker_threads';
import './load-node.js';
export * from './geotiff-decoder.js';
export { default } from './geotiff-decoder.js';

// addEventListener('message'), postMessage(message, transfer) and
// terminate() over a worker thread; its errors are 'error' events.
class ThreadWorker extends EventTarget {
  #thread;

  constructor(url) {
    super();
    // geotiff.js imports the web-worker package, which on loading in a
    // worker thread reads workerData as its own; an empty object tells it
    // that this thread is not one of its workers.
    this.#thread = new Thread(url, { workerData: {} });
    this.#thread.on('message', (data) => this.dispatchEvent(new MessageEvent('message', { data })));
    this.#thread.on('error', (error) => this.dispatchEvent(Object.assign(new Event('error'), { error, message: error.message })));
  }

  postMessage(message, transfer) { this.#thread.postMessage(message, transfer); }

  terminate() { return this.#thread.terminate(); }
}

/**
 * A worker thread running vornlzw/geotiff-worker, for geotiff.js's Pool:
 * `new Pool(4, createGeotiffWorker)`.  The threads keep Node running until
 * `pool.destroy()` ends them.
 */
export function createGeotiffWorker() {
  return new ThreadWorker(new URL('./geotiff-worker.node.js', import.meta.url));
}
