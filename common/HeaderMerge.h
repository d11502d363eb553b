// HTTP header blocks held as one text of CR LF-ended lines: adding one line,
// and merging the header lines produced elsewhere (a script's output) into
// the response header being built. Header names match without regard to
// case and only at the start of a line.
#pragma once

#include <string>

namespace tellar {

// Adds "name: value" CR LF to the header. When a line of that name exists
// and force is false: with replace, that line is replaced in place; without,
// the header stays as it is. Otherwise the line is added: a header ending
// in an empty line loses that empty line first; Content-Length goes right
// after the first line, everything else at the end. CR and LF bytes in the
// name or the value are dropped, so no line can be smuggled in.
void AddHeaderLine(const std::string& name, const std::string& value, bool replace, bool force,
                   std::string& header);

// Copies the lines of the source block, up to its first empty line, into the
// header. A status line ("HTTP...") of the source goes in front of the
// header, replacing the header's own status line. In response mode (the
// default use) lines the header already has keep the header's value, and
// every Set-Cookie line is added. In request mode lines replace, Cookie lines
// are added, and Host lines, compressed encodings (unless keepEncoding),
// Keep-Alive lines (with dropKeepAlive) and Authorization (with
// dropAuthorization) are left out. Lines without ": " followed by a value are
// skipped.
void MergeHeaderBlock(const std::string& source, std::string& header, bool requestMode, bool keepEncoding,
                      bool dropKeepAlive, bool dropAuthorization);

}  // namespace tellar
