// The program's posted work in one queue, in the order it was posted: window messages
// (PostMessageA) and the toolkit events the other platform rooms post (socket readiness,
// lookup results). The whole queue waits behind one toolkit event, and the work posted while
// the queue is being delivered is delivered in the same turn of the event loop, so a chain of
// messages (a socket's event, its notification, the reply, its end) wakes the loop once
// instead of once a link. Between the generations of a chain (what waited, what that posted)
// the sockets' readiness is taken as a turn of the loop takes it, so socket events land among
// the messages where they would have. A turn delivers a bounded amount, so that a chain that
// never ends still lets the loop see its timers. A modal box's nested loop goes on delivering
// the queue.
//
// GUI thread only.
#pragma once

class QEvent;
class QObject;

// Posts the event to the receiver behind everything posted so far (window messages
// included). It is delivered with the toolkit's sendEvent and deleted; a receiver destroyed
// by then gets nothing. False, the event deleted, when there is no application object.
bool PostInOrder(QObject* receiver, QEvent* event);

// The sockets room's check of its readiness set: called between two generations of the queue,
// it posts (PostInOrder) what is ready, as the loop's notifier would have. One check.
void SetReadinessCheck(void (*check)());
