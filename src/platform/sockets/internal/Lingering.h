// The connections CloseSocketAfterReply keeps reading from until they end. Internal to the
// socket services.
#pragma once

// Closes every connection still waiting for its peer's end, at once.
void CloseLingeringSockets();
