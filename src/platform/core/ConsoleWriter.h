// Standard output and standard error, never waited on.
//
// A console that does not take a line now (a pipe nobody drains, a terminal stopped with
// Ctrl-S, a stalled journal) must not stop the service, nor the termination signal that the
// event loop reads. Each stream keeps what it could not write yet in a buffer of its own,
// bounded (kConsoleBufferBytes), and writes it as soon as the stream can take it, watched by
// the event loop. When the buffer is full, lines are dropped, whole, and once the stream has
// taken everything it held, one line says how many were lost:
//   "tolva: N lines could not be written to standard output in time and are lost"
// ("1 line ... and is lost"; "standard error" for that stream).
//
// No descriptor shared with other programs is made non-blocking: a pipe or a terminal is
// written through a descriptor of our own, opened anew on the same pipe or terminal
// (/proc/self/fd/N), non-blocking; a socket (the journal's stream) with MSG_DONTWAIT on each
// send; a regular file or /dev/null as it is, since they never wait for a reader. Where the
// stream cannot be opened anew, a write is made only when poll says there is room, and of at
// most PIPE_BUF bytes, which a pipe with room always takes whole.
//
// Under the journal (JOURNAL_STREAM naming the stream's device and inode), a line of
// priority error or warning starts with "<3>" or "<4>", which journald reads as its
// priority; a line is an entry there: the escaped line end a text carries at its end (a time
// stamp's "\n") is the entry's own, a line of blanks is none, and a line of a connection's
// own activity (kPriorityActivity) is not sent at all, since the journal could not keep them
// at the rate they come and the log keeps them. Every line elsewhere is written as it is.
//
// GUI thread only. Nothing here runs a nested loop or calls back into its callers.
#pragma once

#include <cstddef>
#include <string>

// The priorities of syslog(3), as a journal reads them.
constexpr int kPriorityError = 3;
constexpr int kPriorityWarning = 4;
constexpr int kPriorityInfo = 6;
// Information elsewhere; under the journal, a line left out (one of a connection's own).
constexpr int kPriorityActivity = 7;

// Bytes a stream holds while it does not take them.
constexpr std::size_t kConsoleBufferBytes = 64 * 1024;

// Queues text (whole lines, each ending in '\n') for descriptor fd, 1 or 2, and writes what
// the stream takes now, unless a batch is open (BeginConsoleBatch): then at its end.
void WriteConsoleText(int fd, const std::string& text, int priority = kPriorityInfo);
// Standard error: what is waiting for standard output goes first, so the two keep their
// order where they meet.
void WriteConsoleError(const std::string& text, int priority = kPriorityInfo);

// Whether descriptor fd (1 or 2) is the journal's stream, as JOURNAL_STREAM names it.
bool ConsoleIsJournal(int fd);

// The last try at exit, without waiting: what the streams do not take now is lost, and no
// stream is watched any more. Called before the toolkit's application object goes.
void ShutdownConsole();
