// The user's own folder for a program's files, as the XDG base directories name it: the
// desktop menu's entry starts the program there, so that a first start from the menu has a
// Finger.dat to serve and a Tolva.log of its own.
#pragma once

#include <cstddef>
#include <string>

// $XDG_DATA_HOME/NAME, or ~/.local/share/NAME when XDG_DATA_HOME is unset, empty or not an
// absolute path (the home from $HOME, else the account's). Empty when there is no home.
std::string UserDataDirectory(const char* name);

// Makes dir when it is not there (with its missing parents, mode 0700 as the XDG base
// directories ask; the home directory itself is never made), enters it, and writes bytes into file
// there when it has no entry of that name (a file, a link or anything else already there is left as
// it is: the user's). 0 when done, else the errno of the step that failed, which *pStep names
// ("make", "enter", "write"). A file that could not be written whole is removed again.
int EnterUserDataDirectory(const std::string& dir, const char* file, const char* bytes,
                           std::size_t size, const char** pStep);
