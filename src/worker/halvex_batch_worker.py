"""halvex-batch-worker: solves the batch requests queued at the batch service.

Submitting processes leave their requests queued when HALVEX_BATCH_DEFER=1
is set in their environment; any number of workers then solve them: on
this machine for the store folder (JHManager "local"), on any machine that
reaches the Redis server for a "redis://host:port[/db]" manager.  A request
is solved by the worker that claims it first; a worker that dies while
solving loses its claim, and the request is solved by the next worker that
looks.

The Redis password, when the server has one, is read from the environment
variable HALVEX_BATCH_PASSWORD (never from the command line, which other
users can see).
"""
import argparse
import os
import re
import socket
import sys
import tempfile
import time
import urllib.parse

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


class _Redis:
    """The few Redis commands a worker needs to find queued requests."""

    def __init__(self, url, password, timeout=10.0):
        parts = urllib.parse.urlsplit(url)
        self._sock = socket.create_connection((parts.hostname, parts.port or 6379), timeout)
        self._in = self._sock.makefile("rb")
        if password:
            self.call("AUTH", password)
        if parts.path.strip("/"):
            self.call("SELECT", parts.path.strip("/"))

    def call(self, *args):
        data = [a.encode() for a in args]
        self._sock.sendall(b"*%d\r\n" % len(data) +
                           b"".join(b"$%d\r\n%s\r\n" % (len(a), a) for a in data))
        return self._reply()

    def _reply(self):
        line = self._in.readline()
        if not line:
            raise ConnectionError("the batch service closed the connection")
        kind, rest = line[:1], line[1:-2]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            raise ConnectionError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            return None if n < 0 else self._in.read(n + 2)[:-2].decode()
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._reply() for _ in range(n)]
        raise ConnectionError("unexpected reply from the batch service")

    def close(self):
        self._in.close()
        self._sock.close()


def _queued_in_store(store):
    try:
        names = sorted(os.listdir(store))
    except FileNotFoundError:
        return []
    return [n for n in names if _ID.match(n)]


def _work_once(hp, env, queued, say):
    """One pass over the queued requests; True when this worker solved something."""
    solved = False
    for batch_id in queued():
        if not _ID.match(batch_id):
            continue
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
    parser.add_argument("--manager", default="local",
                        help="the batch service: local (the store folder, the default) or "
                        "redis://host:port[/db]")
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

    password = os.environ.get("HALVEX_BATCH_PASSWORD", "")
    params = {"OutputFlag": 0, "JHBatchMode": 1, "JHManager": args.manager}
    redis = None
    if args.manager == "local":
        store = _store(args.store)
        queued = lambda: _queued_in_store(store)
        say(f"worker {os.getpid()} serving {store}")
    elif args.manager.startswith("redis://"):
        if "@" in args.manager:
            parser.error("put the password in HALVEX_BATCH_PASSWORD, not in the address")
        if password:
            params["ServerPassword"] = password
        try:
            redis = _Redis(args.manager, password)
        except OSError as e:
            print(f"halvex-batch-worker: cannot reach {args.manager}: {e}", file=sys.stderr)
            return 1
        queued = lambda: sorted(redis.call("SMEMBERS", "hvxb:pending") or [])
        say(f"worker {os.getpid()} serving {args.manager}")
    else:
        parser.error("--manager must be local or a redis:// address")
    env = hp.Env(params=params)
    try:
        while True:
            try:
                if _work_once(hp, env, queued, say):
                    continue
            except OSError as e:
                # The service is out of reach for now: look again later.
                say(f"batch service unavailable: {e}")
                if args.once:
                    return 1
                if redis is not None:
                    redis.close()
                    try:
                        redis = _Redis(args.manager, password)
                    except OSError:
                        pass
                time.sleep(max(args.poll, 1.0))
                continue
            if args.once:
                return 0
            time.sleep(args.poll)
    except KeyboardInterrupt:
        return 0
    finally:
        env.dispose()
        if redis is not None:
            redis.close()


if __name__ == "__main__":
    sys.exit(main())
