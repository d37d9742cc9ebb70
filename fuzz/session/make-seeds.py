#!/usr/bin/env python3
"""Writes the seed scripts of the session fuzzer into fuzz/corpus/session_fuzzer.

Each seed is a scenario the suites already know, in the script language of
SessionFuzzer.cpp: two option bytes, then actions. Run it again after changing a seed here;
the files are kept in the repository.
"""
import os

# Action codes (bits 0-4), as in kActions.
CONNECT, QUERY, BYTES, FILL, SPECIAL, PIECE = 0x00, 0x01, 0x02, 0x03, 0x04, 0x05
HALF_CLOSE, CLOSE, RESET, READ, STOP_READING = 0x06, 0x07, 0x08, 0x09, 0x0A
QUIET, TURNS, QUERY_TIMER, LONG_TIME = 0x0B, 0x0C, 0x0D, 0x0E

# Query indexes in kQueries.
JOE, ANN, JOE_NO_END, CONTROL_BYTES = 0, 2, 10, 19


def op(code, slot=0, flag=False):
    return bytes([code | (slot << 5) | (0x80 if flag else 0)])


def options(lookup=0, table=0, near_fifty=False):
    return bytes([lookup | (table << 2) | (0x10 if near_fifty else 0), 0])


def served(slot=0, query=JOE):
    return op(CONNECT, slot) + op(QUERY, slot) + bytes([query]) + op(QUIET) + op(READ, slot)


SEEDS = {
    "served": options() + served(),
    "pieces": options() + op(CONNECT) + op(PIECE) + bytes([JOE, 2]) + op(TURNS) + bytes([3])
    + op(PIECE, flag=True) + bytes([JOE, 2]) + op(QUIET) + op(READ),
    "half-close": options() + op(CONNECT) + op(QUERY) + bytes([JOE]) + op(HALF_CLOSE)
    + op(QUIET) + op(READ),
    "reset": options() + op(CONNECT) + op(QUERY) + bytes([JOE]) + op(RESET) + op(QUIET)
    + served(1, ANN),
    "replacement": options() + op(CONNECT) + op(PIECE) + bytes([JOE, 2]) + op(QUIET)
    + served(1, ANN) + op(READ, 0),
    "silent": options() + op(CONNECT) + op(QUIET) + op(LONG_TIME) + op(QUIET) + served(1, ANN),
    "query-timer": options() + op(CONNECT) + op(QUERY) + bytes([JOE_NO_END]) + op(QUIET)
    + op(QUERY_TIMER) + op(QUIET) + op(READ),
    "fiftieth": options(near_fifty=True) + (served() + op(CLOSE)) * 4,
    "lookup": options(lookup=1) + served() + served(1, ANN),
    "long-query": options(table=1) + op(CONNECT) + op(FILL, flag=True) + bytes([0x81, ord("a")])
    + op(QUIET) + op(READ),
    "control-bytes": options() + served(0, CONTROL_BYTES),
    "two-at-once": options() + op(CONNECT) + op(CONNECT, 1) + op(QUERY) + bytes([JOE])
    + op(QUERY, 1) + bytes([ANN]) + op(QUIET) + op(READ) + op(READ, 1),
    "never-reads": options(table=1) + op(CONNECT) + op(STOP_READING) + op(QUERY) + bytes([JOE])
    + op(QUIET) + op(CLOSE) + served(1, ANN),
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(os.path.dirname(here), "corpus", "session_fuzzer")
os.makedirs(out, exist_ok=True)
for name, script in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(script)
