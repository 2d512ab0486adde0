# vornlzw/dask.py - puts vornlzw to work on the workers of a Dask
# (distributed) cluster: a worker plugin that hooks vornlzw into tifffile
# and registers the numcodecs codec on every worker, present and future.
"""vornlzw on Dask workers.

    client = distributed.Client(...)
    vornlzw.dask.register(client)
    stack = dask.array.stack([dask.array.from_delayed(
        dask.delayed(tifffile.imread)(path), shape, dtype) for path in paths])

Workers must be able to import vornlzw (it is installed there, or on their
PYTHONPATH).
"""

from __future__ import annotations

import typing as _typing

import distributed as _distributed

__all__ = ["VornlzwPlugin", "register", "setup_process"]


def setup_process() -> None:
    """What the plugin does on each worker, in this process.

    vornlzw.register_tifffile() where tifffile is installed, and the
    numcodecs codecs (vornlzw.numcodecs) where numcodecs is installed.
    """
    import importlib.util

    import vornlzw

    if importlib.util.find_spec("tifffile") is not None:
        vornlzw.register_tifffile()
    if importlib.util.find_spec("numcodecs") is not None:
        import vornlzw.numcodecs  # noqa: F401  (registers on import)


class VornlzwPlugin(_distributed.WorkerPlugin):
    """A worker plugin running setup_process() on each worker as it starts."""

    name = "vornlzw"

    def setup(self, worker: _typing.Any) -> None:
        setup_process()


def register(client: _distributed.Client, *, here: bool = True) -> _typing.Any:
    """Install VornlzwPlugin on the workers of `client`'s cluster.

    The scheduler keeps it, so workers that join later run it too;
    registering again replaces it (it has one name).  here=True also runs
    setup_process() in this process, where dask.array.from_zarr opens the
    array and tasks may run on the local scheduler.  Returns what
    client.register_worker_plugin returns (each worker's answer).
    """
    if here:
        setup_process()
    return client.register_worker_plugin(VornlzwPlugin(), name=VornlzwPlugin.name)
