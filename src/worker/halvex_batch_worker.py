"""halvex-batch-worker: solves the batch requests queued in the batch store.

Submitting processes leave their requests queued when HALVEX_BATCH_DEFER=1
is set in their environment; any number of workers on this machine then
solve them.  A request is solved by the worker that claims it first; a
worker that dies while solving loses its claim with its process, and the
request is solved by the next worker that looks.
"""
import argparse
import os
import re
import sys
import tempfile
import time

_ID = re.compile(r"hvxb-[0-9a-f]{32}\Z")


def _store(explicit):
    # The folder the library uses (see the library's batch service).
    if explicit:
        return explicit
    if os.environ.get("HALVEX_BATCH_DIR"):
        return os.environ["HALVEX_BATCH_DIR"]
    if os.environ.get("XDG_RUNTIME_DIR"):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], "halvex-batch")
    return os.path.join(tempfile.gettempdir(), f"halvex-batch-{os.geteuid()}")


def _queued(store):
    try:
        names = sorted(os.listdir(store))
    except FileNotFoundError:
        return []
    return [n for n in names if _ID.match(n)]


def _work_once(hp, env, store, say):
    """One pass over the store; True when this worker solved something."""
    solved = False
    for batch_id in _queued(store):
        try:
            with hp.Batch(batch_id, env) as batch:
                if batch.BatchStatus != hp.HVX.BATCH_SUBMITTED:
                    continue
                say(f"looking at {batch_id}")
                batch.update()   # solves it here unless another worker holds it
                status = batch.BatchStatus
                if status != hp.HVX.BATCH_SUBMITTED:
                    say(f"finished {batch_id} with status {status}")
                    solved = True
        except hp.HalvexError as e:
            # Discarded or changed by someone else meanwhile: not ours.
            say(f"skipped {batch_id}: {e}")
    return solved


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="halvex-batch-worker",
        description="Solve the batch requests queued in the batch store.")
    parser.add_argument("--store", help="the batch store folder (default: HALVEX_BATCH_DIR, "
                        "then $XDG_RUNTIME_DIR/halvex-batch, then halvex-batch-<uid> in the "
                        "temporary folder)")
    parser.add_argument("--once", action="store_true",
                        help="stop when nothing queued is left to solve")
    parser.add_argument("--poll", type=float, default=0.2,
                        help="seconds between looks at an idle store (default 0.2)")
    parser.add_argument("--quiet", action="store_true", help="print nothing")
    args = parser.parse_args(argv)

    if args.store:
        os.environ["HALVEX_BATCH_DIR"] = args.store
    # Queued requests are solved in this process, by Batch.update().
    os.environ["HALVEX_BATCH_DEFER"] = "1"
    import halvexpy as hp

    def say(text):
        if not args.quiet:
            print(text, flush=True)

    store = _store(args.store)
    env = hp.Env(params={"OutputFlag": 0, "JHBatchMode": 1, "JHManager": "local"})
    say(f"worker {os.getpid()} serving {store}")
    try:
        while True:
            if _work_once(hp, env, store, say):
                continue
            if args.once:
                return 0
            time.sleep(args.poll)
    except KeyboardInterrupt:
        return 0
    finally:
        env.dispose()


if __name__ == "__main__":
    sys.exit(main())
