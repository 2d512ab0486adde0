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
// terminate() over a worker thread; its errors are 'error' events.  The
// Pool's jobs (messages with a jobId) that the thread has not answered when
// it ends (terminate(), pool.destroy(), or a crash) are answered here with an
// error, so that reads in flight fail instead of waiting for ever.
class ThreadWorker extends EventTarget {
  #thread;
  #pending = new Set();
  #ended = null;       // why the thread ended, once it has

  constructor(url) {
    super();
    // geotiff.js imports the web-worker package, which on loading in a
    // worker thread reads workerData as its own; an empty object tells it
    // that this thread is not one of its workers.
    this.#thread = new Thread(url, { workerData: {} });
    this.#thread.on('message', (data) => {
      this.#pending.delete(data?.jobId);
      this.dispatchEvent(new MessageEvent('message', { data }));
    });
    let why = 'it was terminated';
    this.#thread.on('error', (error) => {
      why = error.message;
      this.dispatchEvent(Object.assign(new Event('error'), { error, message: error.message }));
    });
    this.#thread.on('exit', () => {
      this.#ended = why;
      for (const jobId of this.#pending) this.#fail(jobId);
      this.#pending.clear();
    });
  }

  #fail(jobId) {
    this.dispatchEvent(new MessageEvent('message', { data: { jobId, error: `vornlzw: the worker thread ended before decoding the block: ${this.#ended}` } }));
  }

  postMessage(message, transfer) {
    const jobId = message?.jobId;
    if (this.#ended !== null) {
      if (jobId !== undefined) setImmediate(() => this.#fail(jobId));
      return;
    }
    if (jobId !== undefined) this.#pending.add(jobId);
    this.#thread.postMessage(message, transfer);
  }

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
