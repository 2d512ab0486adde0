// geotiff-worker.d.ts - vornlzw/geotiff-worker exports nothing: it is a
// worker module for geotiff.js's Pool (see createGeotiffWorker in vornlzw/geotiff).
export {};
