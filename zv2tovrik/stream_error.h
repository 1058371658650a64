// The errors of the file-stream layer. Each ends a run of zv2tovrik in order:
// the streams are released on the way out, then "Error: <message>." is shown.
#pragma once

#include <stdexcept>
#include <string>

enum class StreamErrorKind { EFOpenError, EFCreateError, EReadError, EWriteError };

struct StreamError : std::runtime_error {
    StreamError(StreamErrorKind kind, const std::string& message)
        : std::runtime_error(message), Kind(kind) {}
    StreamErrorKind Kind;
};

inline StreamError FileOpenError(const std::string& name) {
    return {StreamErrorKind::EFOpenError, "Cannot open file " + name};
}
inline StreamError FileCreateError(const std::string& name) {
    return {StreamErrorKind::EFCreateError, "Cannot create file " + name};
}
inline StreamError ReadError() { return {StreamErrorKind::EReadError, "Stream read error"}; }
inline StreamError WriteError() { return {StreamErrorKind::EWriteError, "Stream write error"}; }
