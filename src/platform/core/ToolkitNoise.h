// What the toolkit says on standard error that nobody running this program can act on.
#pragma once

// From here on the toolkit's remarks on XDG_RUNTIME_DIR (unset, another user's, open to
// others, not a directory: it then picks a directory of its own and goes on) are not written; every
// other message of the toolkit goes where it went before. Call before the toolkit's application
// object is made.
void QuietToolkitNoise();
