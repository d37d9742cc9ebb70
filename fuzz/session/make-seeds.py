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
QUIET, TURNS, QUERY_TIMER, LONG_TIME, IDLE_TIMER, RELOAD = 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10
TRICKLE = 0x11

# Query indexes in kQueries.
JOE, ANN, EMPTY, JOE_AT_HOST, NOBODY, JOE_NO_END, LETTERS, CONTROL_BYTES = (
    0, 2, 3, 6, 9, 10, 16, 19)
# The lookup option's value that means no lookup and home plans on; the sessions option's
# value 3 means four sessions with a share of two for each source.
HOME_PLANS = 3
SHARED = 4
# Listen addresses of the listen option, and Finger.dat of a reload (kReloadFiles).
ANY_V4, ANY_V6, LOOPBACK_V4, LOOPBACK_V6 = 0, 1, 2, 3
CHANGED, TOO_MANY_NAMES = 4, 5


def op(code, slot=0, flag=False):
    return bytes([code | (slot << 5) | (0x80 if flag else 0)])


def options(lookup=0, table=0, near_fifty=False, notices_open=False, listen=ANY_V4,
            refuse_forwarding=False, refuse_list=False, idle=False, box_turns=0, rate=False,
            sessions=1):
    many = {1: 0, 2: 1, 8: 2, SHARED: 3}[sessions]
    return bytes([lookup | (table << 2) | (0x10 if near_fifty else 0) | (0x20 if rate else 0)
                  | (many << 6),
                  (1 if notices_open else 0) | (listen << 1) | (0x08 if refuse_forwarding else 0)
                  | (0x10 if refuse_list else 0) | (0x20 if idle else 0) | (box_turns << 6)])


def served(slot=0, query=JOE, v6=False):
    return (op(CONNECT, slot, v6) + op(QUERY, slot) + bytes([query]) + op(QUIET)
            + op(READ, slot))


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
    "ipv6": options(lookup=1, listen=ANY_V6) + served(0, JOE, v6=True) + served(1, ANN),
    "ipv6-only": options(listen=LOOPBACK_V6) + op(CONNECT) + served(1, JOE, v6=True),
    "refusals": options(refuse_forwarding=True, refuse_list=True) + served(0, JOE_AT_HOST)
    + served(1, EMPTY) + served(2, JOE),
    "idle": options(idle=True) + op(CONNECT) + op(QUIET) + op(IDLE_TIMER) + op(QUIET)
    + op(CONNECT, 1) + op(PIECE, 1) + bytes([JOE, 2]) + op(QUIET) + op(IDLE_TIMER) + op(QUIET)
    + op(READ, 1),
    "reload": options() + served(0, JOE) + op(RELOAD) + bytes([CHANGED]) + op(QUIET)
    + served(1, JOE) + op(RELOAD) + bytes([TOO_MANY_NAMES]) + op(QUIET) + served(2, JOE),
    "reload-mid-session": options(box_turns=2) + op(CONNECT) + op(PIECE) + bytes([JOE, 2])
    + op(RELOAD) + bytes([CHANGED]) + op(TURNS) + bytes([2]) + op(PIECE, flag=True)
    + bytes([JOE, 2]) + op(QUIET) + op(READ),
    "notices": options(lookup=2, notices_open=True, box_turns=1) + (served() + op(CLOSE)) * 8,
    # Found by the fuzzer: the reply has gone whole, its SN_SENT is still on the way, when the
    # next client's accept-ready ends the session.
    "reply-gone-before-replacement": options() + op(CONNECT, 1) + op(QUERY, 1) + bytes([ANN])
    + op(TURNS) + bytes([2]) + op(CONNECT),
    "per-source-rate": options(rate=True) + op(CONNECT) + op(QUERY) + bytes([JOE])
    + (op(CONNECT, 1) + op(CLOSE, 1) + op(QUIET)) * 3 + op(READ) + op(LONG_TIME) + op(QUIET)
    + served(2, ANN),
    # Found by the fuzzer: a client resets after its query while the next one waits; the
    # failure of the reply still to be sent came back only in the next session.
    "reset-with-reply-pending": options() + op(CONNECT) + op(QUERY) + bytes([JOE]) + op(RESET)
    + op(CONNECT),
    # Found by the fuzzer: the idle time runs out between the accept and the connected
    # notification; the session ended uncounted.
    "idle-before-connected": options(idle=True) + op(CONNECT) + op(TURNS) + bytes([2])
    + op(IDLE_TIMER),
    # Found by the fuzzer: the idle time runs out while the reply has gone whole and its
    # SN_SENT is still on the way; the session ended as idle.
    "idle-with-answer-on-its-way": options(idle=True) + op(CONNECT) + op(QUIET) + op(QUERY)
    + bytes([JOE]) + op(TURNS) + bytes([3]) + op(IDLE_TIMER),
    # Found by the fuzzer in the long run, kept as it was minimized: a client's piece of a
    # query, its reset, the next client, the idle time; the failure of the answer still to be
    # sent came back only in the next session.
    "idle-end-of-a-reset-client": bytes.fromhex("afb900040b2b08ff0035736f"),
    # Many sessions: two at once, a full house of two with a third waiting, eight in pieces
    # past the 50th, the idle end, lookups.
    "many-two-at-once": options(sessions=2) + op(CONNECT) + op(CONNECT, 1) + op(QUERY, 1)
    + bytes([ANN]) + op(QUIET) + op(READ, 1) + op(QUERY) + bytes([JOE]) + op(QUIET) + op(READ),
    "many-full-house": options(sessions=2) + op(CONNECT) + op(CONNECT, 1) + op(QUIET)
    + op(CONNECT, 2) + op(QUERY, 2) + bytes([JOE]) + op(QUIET) + op(QUERY) + bytes([ANN])
    + op(QUIET) + op(READ) + op(READ, 2) + op(CLOSE, 1) + op(QUIET),
    "many-fiftieth": options(sessions=8, near_fifty=True) + op(CONNECT) + op(CONNECT, 1)
    + op(CONNECT, 2) + op(CONNECT, 3) + op(PIECE, 3) + bytes([JOE, 2]) + op(QUIET)
    + op(QUERY, 1) + bytes([ANN]) + op(QUERY, 0) + bytes([JOE]) + op(QUIET)
    + op(PIECE, 3, flag=True) + bytes([JOE, 2]) + op(QUIET) + op(READ) + op(READ, 1)
    + op(READ, 3),
    "many-idle": options(sessions=8, idle=True) + op(CONNECT) + op(QUIET) + served(1, ANN)
    + op(IDLE_TIMER) + op(QUIET),
    "many-lookup": options(sessions=2, lookup=1) + op(CONNECT) + served(1, JOE) + op(QUIET)
    + op(CLOSE) + op(QUIET),
    # The per-source share: a third connection of the one source is refused while two are
    # open, its summary line comes a second later, and a later one is served.
    "many-per-source-share": options(sessions=SHARED) + op(CONNECT) + op(CONNECT, 1)
    + op(QUIET) + op(CONNECT, 2) + op(QUIET) + op(QUERY) + bytes([JOE]) + op(QUERY, 1)
    + bytes([ANN]) + op(QUIET) + op(READ) + op(READ, 1) + op(LONG_TIME) + op(QUIET)
    + served(3, JOE),
    # A query still not whole ten seconds after the accept is answered as it stands; one byte
    # at a time, and two.
    "many-query-deadline": options(sessions=2) + op(CONNECT) + op(QUIET) + op(TRICKLE)
    + bytes([LETTERS]) + op(QUIET) + op(READ) + op(CONNECT, 1) + op(TRICKLE, 1, flag=True)
    + bytes([LETTERS]) + op(QUIET) + op(READ, 1),
    # Home plans: a name of no section that is an account (nobody, without a plan) and one
    # that is a section.
    "home-plans": options(lookup=HOME_PLANS) + served(0, NOBODY) + served(1, JOE),
    "many-home-plans": options(lookup=HOME_PLANS, sessions=8) + served(0, NOBODY)
    + served(1, JOE),
}

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(os.path.dirname(here), "corpus", "session_fuzzer")
os.makedirs(out, exist_ok=True)
for name, script in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(script)
