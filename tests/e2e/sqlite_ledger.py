#!/usr/bin/env python3
"""A ledger database in SQLite and a writer that never pauses, for backing up a database in use.

Usage:
  sqlite_ledger.py create DB --mode delete|wal --mb N
      accounts whose balances sum to zero, transfers padded to about N MB, commits(txn, at)
  sqlite_ledger.py write DB --log FILE --kind small|large [--seconds S] [--hold S]
                   [--pause-file F] [--no-checkpoint]
      transactions without pause until SIGTERM (or S seconds); after each COMMIT returns, the
      line "TXN MONOTONIC_TIME COMMIT_SECONDS" is appended to FILE. A large transaction dirties
      more pages than SQLite's page cache holds, prints "holding TXN" and waits --hold seconds
      (0.2), and on while F exists, before its COMMIT; --no-checkpoint leaves every commit in
      the WAL until the writer closes. Ends with the longest commit and a histogram of commit times.
  sqlite_ledger.py check COPY --committed-before TXN [--with-companions]
      on a private copy of COPY (with its -journal and -wal when asked): integrity_check ok,
      balances summing to zero and agreeing with the transfers, each commit with its transfers,
      and max(commits.txn) >= TXN; exit 3 when only the last fails, 1 otherwise
  sqlite_ledger.py last LOG          the last txn LOG tells as committed (0 if none)
  sqlite_ledger.py now               time.monotonic(), the clock of LOG
  sqlite_ledger.py commit-times LOG WINDOWS
      the longest commit outside and inside the "START END" windows of WINDOWS
"""
import argparse
import os
import random
import shutil
import signal
import sqlite3
import sys
import tempfile
import time

PAGE_SIZE = 4096
# Enough accounts to fill about 1,100 pages: a large transaction's updates then land on more
# pages than the default cache (2,000 KiB, 500 pages) holds.
ACCOUNTS = 300_000
LARGE_TRANSFERS = 1500
BUSY_TIMEOUT_MS = 10_000
COMPANIONS = ("-journal", "-wal")


def connect(path):
    db = sqlite3.connect(path, isolation_level=None, timeout=BUSY_TIMEOUT_MS / 1000)
    db.execute(f"PRAGMA busy_timeout = {BUSY_TIMEOUT_MS}")
    return db


def create(args):
    if os.path.exists(args.db):
        sys.exit(f"{args.db} exists already")
    rng = random.Random(1)
    db = connect(args.db)
    db.execute(f"PRAGMA page_size = {PAGE_SIZE}")
    mode = db.execute(f"PRAGMA journal_mode = {args.mode}").fetchone()[0]
    if mode != args.mode:
        sys.exit(f"journal_mode is {mode}, not {args.mode}")
    db.executescript("""
        CREATE TABLE accounts(id INTEGER PRIMARY KEY, balance INTEGER NOT NULL,
                              opening INTEGER NOT NULL);
        CREATE TABLE transfers(id INTEGER PRIMARY KEY, from_id INTEGER NOT NULL,
                               to_id INTEGER NOT NULL, amount INTEGER NOT NULL,
                               txn INTEGER NOT NULL, memo TEXT NOT NULL);
        CREATE INDEX transfers_by_from ON transfers(from_id);
        CREATE TABLE commits(txn INTEGER PRIMARY KEY, at REAL NOT NULL);
    """)
    opening = [rng.randrange(-10_000, 10_000) for _ in range(ACCOUNTS - 1)]
    opening.append(-sum(opening))
    balance = list(opening)
    db.execute("BEGIN")
    # History rows, with a memo long enough to reach the size asked for in few rows.
    memo = "x" * 200
    target = args.mb << 20
    rows = []
    while True:
        for _ in range(10_000):
            a, b = rng.randrange(ACCOUNTS), rng.randrange(ACCOUNTS)
            amount = rng.randrange(1, 1000)
            balance[a] -= amount
            balance[b] += amount
            rows.append((a + 1, b + 1, amount, 0, memo))
        db.executemany("INSERT INTO transfers(from_id, to_id, amount, txn, memo)"
                       " VALUES (?, ?, ?, ?, ?)", rows)
        rows.clear()
        pages = db.execute("PRAGMA page_count").fetchone()[0]
        # Accounts are not in yet: about 4.5 MB of them.
        if pages * PAGE_SIZE + ACCOUNTS * 15 >= target:
            break
    db.executemany("INSERT INTO accounts(id, balance, opening) VALUES (?, ?, ?)",
                   ((i + 1, balance[i], opening[i]) for i in range(ACCOUNTS)))
    db.execute("INSERT INTO commits(txn, at) VALUES (0, ?)", (time.time(),))
    db.execute("COMMIT")
    db.close()
    print(f"{args.db}: {os.path.getsize(args.db) >> 20} MiB, journal_mode={args.mode}")


def busy(error):
    return "locked" in str(error) or "busy" in str(error)


class Writer:
    def __init__(self, args):
        self.args = args
        self.stop = False
        self.durations = []
        self.busy_retries = 0
        self.rolled_back = 0
        self.rng = random.Random()

    def transfers(self, count, txn):
        rows = []
        for _ in range(count):
            a = self.rng.randrange(1, ACCOUNTS + 1)
            b = self.rng.randrange(1, ACCOUNTS + 1)
            rows.append((a, b, self.rng.randrange(1, 1000), txn, f"t{txn}"))
        return rows

    def one(self, db, txn, log):
        large = self.args.kind == "large"
        rows = self.transfers(LARGE_TRANSFERS if large else self.rng.randrange(1, 6), txn)
        db.execute("BEGIN IMMEDIATE")
        try:
            db.executemany("UPDATE accounts SET balance = balance - ? WHERE id = ?",
                           ((r[2], r[0]) for r in rows))
            db.executemany("UPDATE accounts SET balance = balance + ? WHERE id = ?",
                           ((r[2], r[1]) for r in rows))
            db.executemany("INSERT INTO transfers(from_id, to_id, amount, txn, memo)"
                           " VALUES (?, ?, ?, ?, ?)", rows)
            db.execute("INSERT INTO commits(txn, at) VALUES (?, ?)", (txn, time.time()))
            if large:
                print(f"holding {txn}", flush=True)
                time.sleep(self.args.hold)
                while self.args.pause_file and os.path.exists(self.args.pause_file):
                    time.sleep(0.05)
        except sqlite3.OperationalError as error:
            if not busy(error):
                raise
            # A spill that found the file locked past the busy timeout: try this one again.
            db.execute("ROLLBACK")
            self.rolled_back += 1
            return False
        started = time.monotonic()
        while True:
            try:
                db.execute("COMMIT")
                break
            except sqlite3.OperationalError as error:
                # Busy past the timeout: the transaction is still open, COMMIT again.
                if not busy(error):
                    raise
                self.busy_retries += 1
        ended = time.monotonic()
        self.durations.append(ended - started)
        log.write(f"{txn} {ended:.6f} {ended - started:.6f}\n")
        log.flush()
        return True

    def run(self):
        signal.signal(signal.SIGTERM, self.on_term)
        db = connect(self.args.db)
        if self.args.no_checkpoint:
            # Every commit stays in the WAL, as while a reader holds back the checkpoints.
            db.execute("PRAGMA wal_autocheckpoint = 0")
        txn = db.execute("SELECT max(txn) FROM commits").fetchone()[0] + 1
        deadline = time.monotonic() + self.args.seconds if self.args.seconds else None
        with open(self.args.log, "a", encoding="ascii") as log:
            while not self.stop and (deadline is None or time.monotonic() < deadline):
                if self.one(db, txn, log):
                    txn += 1
        db.close()
        self.summary(txn - 1)

    def on_term(self, *_):
        self.stop = True

    def summary(self, last):
        d = sorted(self.durations)
        print(f"{self.args.kind} writer: {len(d)} commits, last txn {last}, "
              f"{self.busy_retries} COMMITs busy past {BUSY_TIMEOUT_MS} ms, "
              f"{self.rolled_back} transactions rolled back")
        if not d:
            return
        print(f"commit seconds: median {d[len(d) // 2]:.4f}, 99% {d[int(len(d) * 0.99)]:.4f}, "
              f"longest {d[-1]:.4f}")
        bounds = [0.001, 0.01, 0.1, 1, 10]
        counts = [0] * (len(bounds) + 1)
        for x in d:
            counts[sum(x >= b for b in bounds)] += 1
        labels = ["<1ms", "1-10ms", "10-100ms", "0.1-1s", "1-10s", ">=10s"]
        print("histogram: " + ", ".join(f"{l} {c}" for l, c in zip(labels, counts)))


def check(args):
    scratch = tempfile.mkdtemp(prefix="ledger-check-")
    try:
        copy = os.path.join(scratch, "database.vrk")
        shutil.copyfile(args.copy, copy)
        companions = []
        if args.with_companions:
            for suffix in COMPANIONS:
                if os.path.exists(args.copy + suffix):
                    shutil.copyfile(args.copy + suffix, copy + suffix)
                    companions.append(suffix)
        problems = []
        try:
            db = connect(copy)
            result = [r[0] for r in db.execute("PRAGMA integrity_check")]
            if result != ["ok"]:
                problems.append("integrity_check: " + "; ".join(result[:5]))
            (total,) = db.execute("SELECT sum(balance) FROM accounts").fetchone()
            (accounts,) = db.execute("SELECT count(*) FROM accounts").fetchone()
            if total != 0:
                problems.append(f"the balances sum to {total}, not 0")
            if accounts != ACCOUNTS:
                problems.append(f"{accounts} accounts, not {ACCOUNTS}")
            (wrong,) = db.execute("""
                WITH flow(id, d) AS (SELECT from_id, -amount FROM transfers
                                     UNION ALL SELECT to_id, amount FROM transfers),
                     net(id, s) AS (SELECT id, sum(d) FROM flow GROUP BY id)
                SELECT count(*) FROM accounts LEFT JOIN net USING (id)
                WHERE balance != opening + coalesce(s, 0)""").fetchone()
            if wrong:
                problems.append(f"{wrong} balances disagree with the transfers")
            (bare,) = db.execute("""
                SELECT count(*) FROM commits WHERE txn > 0
                AND txn NOT IN (SELECT txn FROM transfers)""").fetchone()
            (orphans,) = db.execute("""
                SELECT count(DISTINCT txn) FROM transfers
                WHERE txn NOT IN (SELECT txn FROM commits)""").fetchone()
            if bare or orphans:
                problems.append(f"{bare} commits without transfers, "
                                f"{orphans} transactions' transfers without a commit")
            (newest,) = db.execute("SELECT max(txn) FROM commits").fetchone()
            db.close()
        except sqlite3.DatabaseError as error:
            problems.append(f"SQLite: {error}")
            newest = None
        missing = newest is not None and newest < args.committed_before
        where = args.copy + (f" (with {', '.join(companions)})" if companions else "")
        problems = [" ".join(p.split()) for p in problems]
        if problems or missing:
            if missing:
                problems.append(f"its newest commit is txn {newest}, but txn "
                                f"{args.committed_before} had been committed before")
            print(f"{where}: " + "; ".join(problems))
            # 3: consistent, but without every transaction committed before.
            sys.exit(1 if len(problems) > missing else 3)
        print(f"{where}: consistent, newest commit txn {newest} >= {args.committed_before}")
    finally:
        shutil.rmtree(scratch)


def log_lines(path):
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # A line still being written has no newline yet.
    return [line.split() for line in text.split("\n")[:-1]]


def last(args):
    lines = log_lines(args.log)
    print(lines[-1][0] if lines else 0)


def commit_times(args):
    windows = []
    with open(args.windows, encoding="ascii") as f:
        for line in f:
            start, end = map(float, line.split())
            windows.append((start, end))
    idle = during = 0.0
    for _, ended, took in log_lines(args.log):
        ended, took = float(ended), float(took)
        if any(ended - took < end and ended > start for start, end in windows):
            during = max(during, took)
        else:
            idle = max(idle, took)
    print(f"{idle:.3f} {during:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("create")
    p.add_argument("db")
    p.add_argument("--mode", choices=["delete", "wal"], required=True)
    p.add_argument("--mb", type=int, required=True)
    p.set_defaults(run=create)
    p = sub.add_parser("write")
    p.add_argument("db")
    p.add_argument("--log", required=True)
    p.add_argument("--kind", choices=["small", "large"], required=True)
    p.add_argument("--seconds", type=float)
    p.add_argument("--hold", type=float, default=0.2)
    p.add_argument("--pause-file")
    p.add_argument("--no-checkpoint", action="store_true")
    p.set_defaults(run=lambda a: Writer(a).run())
    p = sub.add_parser("check")
    p.add_argument("copy")
    p.add_argument("--committed-before", type=int, required=True)
    p.add_argument("--with-companions", action="store_true")
    p.set_defaults(run=check)
    p = sub.add_parser("last")
    p.add_argument("log")
    p.set_defaults(run=last)
    p = sub.add_parser("now")
    p.set_defaults(run=lambda a: print(f"{time.monotonic():.6f}"))
    p = sub.add_parser("commit-times")
    p.add_argument("log")
    p.add_argument("windows")
    p.set_defaults(run=commit_times)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
