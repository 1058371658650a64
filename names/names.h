// The lead-byte table and the rules for the names the system calls are given:
// pure string code. Includes nothing of the system, so that the OS layer, the
// block file code that composes the image's name and their tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// lead[b] is true when byte b starts a double-byte character in the system's
// 8-bit code page. All false on single-byte code pages and on POSIX systems.
using LeadByteTable = std::array<bool, 256>;

// The folder part of name: up to and including its last character found in
// separators; empty when it has none (the current folder).
std::string FolderPart(const std::string& name, const char* separators);

// The name of a temporary file beside target: the caller's short prefix, the
// process id and an attempt number, in target's folder (the part of target up
// to its last character found in separators), so that it fits whatever the
// length of target's own name.
std::string TemporaryName(const std::string& target, const std::string& prefix,
                          std::uint32_t processId, int attempt, const char* separators);

// True when name holds a character no Windows file name may hold: a double
// quote, <, >, |, the wildcards * and ?, or a control character. The second
// byte of a double-byte character (lead) belongs to it and is never one.
bool HasCharacterWindowsRefuses(const std::string& name, const LeadByteTable& lead);

// True for a Windows device name (NUL, CON, AUX, PRN, COM1-COM9, LPT1-LPT9)
// as the last part of name, in any case, with or without an extension.
bool IsWindowsDeviceName(const std::string& name);

// True for a name that opens a device on Windows, never a file: a device
// name, or a name in the device namespace \\.\ (a named pipe, \\.\NUL,
// a volume). Opening a named pipe's name connects to its server.
bool OpensWindowsDevice(const std::string& name);
