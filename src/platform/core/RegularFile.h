// Reading a file that must be a plain one, without ever waiting on a FIFO or a device.
#pragma once

#include <cstddef>

enum class FileReadResult {
    kRead,        // the file's first bytes, up to the limit, are in the buffer
    kCannotOpen,  // missing, not permitted, ...: nothing read
    kNotRegular,  // a FIFO, a device, a directory, a socket: opened without waiting, not read
};

// Reads at most max bytes of the regular file at path into buffer, in file order; *pGot
// tells how many. A read error ends the reading and keeps what came before it.
FileReadResult ReadRegularFile(const char* path, char* buffer, std::size_t max, std::size_t* pGot);

// As ReadRegularFile, for a file whose name someone else chose: a symbolic link at path is
// not followed, and a read error fails the whole read as a file that cannot be opened
// (kCannotOpen, *pGot 0), so that half a file is never taken for the file.
FileReadResult ReadRegularFileNoFollow(const char* path, char* buffer, std::size_t max,
                                       std::size_t* pGot);
