// Files and folders on disk as the servers see them: sizes, times,
// existence, folder listings, name validity, and decorated file names.
//
// A decorated name stores an upload under its owner's tag: "@" + tag is put
// before the extension of the file name ("report.pdf" -> "report@ann.pdf"),
// or appended when the name has none ("README" -> "README@ann"). Only the
// last path component is looked at: a dot in a folder name is no extension.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/StringList.h"

namespace tellar {

// After one trailing "/" is removed: the size of the file the path names; 0
// for a folder or when there is none.
uint64_t FileSizeOfPath(const std::string& path);
// Whether the folder exists; a path longer than 1 character first loses one
// trailing "/".
bool FolderExists(const std::string& path);
// Last-write and creation time in UTC; all fields 0 when the path cannot be
// read.
SystemTime FileModifiedTime(const std::string& path);
// A file time (seconds and nanoseconds since 1970, UTC) as the two above give it.
SystemTime FileTimeOf(int64_t sec, int32_t nsec);
SystemTime FileCreatedTime(const std::string& path);
// Adds the full path of every sub-folder to folders and, with includeFiles,
// of every other entry to files; "." and ".." are skipped. found is false
// only when the folder cannot be listed at all.
void ListFolder(const std::string& folder, StringList& folders, StringList& files, bool includeFiles, bool& found);

// False for the empty text, a control byte, "?", a double quote, "<", "|" or
// "\"; "*", ">", ":" and "/" pass.
bool IsValidPathText(const std::string& text);
// False for the empty text, a control byte, "?", a double quote, "<", ">",
// "|" or "/"; without pathMode also ":" and "\". "*" passes.
bool IsValidFileName(const std::string& text, bool pathMode);

std::string DecorateFileName(const std::string& name, const std::string& tag);
// Step 1: the path itself when it is an existing file (checkFile) or folder
// (checkFolder). Otherwise the first entry of the path's folder, in byte
// order of the names, whose name is the path's file name decorated with some
// non-empty tag; path becomes that entry's full path. "0" when there is none
// (path unchanged). The name is compared as it is: "*" and "?" in it are
// ordinary bytes, never a pattern.
std::string ResolveDecoratedFile(std::string& path, bool checkFile, bool checkFolder);
// False when not enabled; else whether a decorated variant of the path's
// undecorated form (or that form itself) exists.
bool DecoratedFileExists(const std::string& path, bool enabled);
// The name a listing shows for a decorated name: the decoration removed, the
// extension kept ("report@ann.pdf" -> "report.pdf"). Names without "@" stay
// as they are. Works on bare names and on full paths (folder part kept).
std::string UndecoratedName(const std::string& nameOrPath);
std::string StripDecoration(const std::string& path);
// The tag of a decorated name ("ann" for "report@ann.pdf"); the empty text
// when the file name holds no "@".
std::string DecorationOf(const std::string& nameOrPath);

}  // namespace tellar
