// geotiff-worker-jobs.js - what vornlzw/geotiff-worker does on every
// platform: it answers the jobs that geotiff.js's Pool posts to its workers,
// decoding with this worker's own geotiff.js registry, in which vornlzw
// decodes LZW (compression 5) and geotiff.js's decoders every other
// compression, as in geotiff.js's own worker.
//
// A job is { compression, decoderParameters, buffer, ...extra } (extra is
// the Pool's jobId); the answer is { decoded, ...extra } with the decoded
// ArrayBuffer transferred, or { error: message, ...extra }, which the Pool
// turns into a rejected read.  The listener is attached before the
// WebAssembly module has loaded (a module worker may dispatch messages while
// its top-level await is pending, and they would be lost), and each job
// waits for the load; a module that cannot be loaded fails each job with
// the reason instead of leaving the read pending.
import { addDecoder, getDecoder } from 'geotiff';
import { registerGeotiff } from './geotiff-decoder.js';

/**
 * Serves geotiff.js Pool jobs posted to `scope` (the worker's global scope,
 * or Node's parentPort) once `loading` (the promise of importing the
 * platform's loader) has settled.
 */
export function serveGeotiffJobs(scope, loading) {
  loading.catch(() => {});          // reported by each job, not as an unhandled rejection
  registerGeotiff(addDecoder);
  scope.addEventListener('message', async (event) => {
    const { compression, decoderParameters, buffer, ...extra } = event.data;
    try {
      await loading;
      const decoder = await getDecoder(compression, decoderParameters);
      const decoded = await decoder.decode(buffer);
      scope.postMessage({ decoded, ...extra }, [decoded]);
    } catch (error) {
      scope.postMessage({ error: error instanceof Error ? error.message : String(error), ...extra });
    }
  });
}
