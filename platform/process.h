// The process as the system starts it: its command line, its code page and
// the signals and standard descriptors it begins with.
#pragma once

#include <optional>
#include <string>

#include "names/names.h"

// The lead bytes of the system's 8-bit code page.
LeadByteTable SystemLeadBytes();

// The command line as one string, program name included, where the system
// hands it over that way (Windows); empty where it delivers argv (POSIX).
std::optional<std::string> RawCommandLine();

// Where the command line holds a character the system's code page cannot
// hold (Windows: the UTF-16 command line against the ANSI code page, no best
// fit taken): the command line in the code page with each such character
// given as mark. Empty where every character is held, or the system delivers
// argv (POSIX).
std::optional<std::string> CommandLineMarkingUnheld(char mark);

// The number of the system's code page (Windows: the ANSI code page); 0 on
// POSIX, where names are bytes.
unsigned SystemCodePage();

// Sets the process up before it touches a file: a write beyond a file-size
// limit then fails like one onto a full disk instead of killing the process,
// and a closed standard output stays one that refuses writes.
void PrepareProcess();

// The system's text for an error code (errno on POSIX, GetLastError() on
// Windows) as one line: no line end, no closing period.
std::string SystemErrorText(int error);

// True when error (as SystemErrorText takes it) says that the file or its
// folder may not be written: no permission, or a medium that is read-only.
bool RefusesWriting(int error);
