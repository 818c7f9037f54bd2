#pragma once

#include <set>
#include <span>
#include <string>

struct ScheduleItem;

// An extension a recording's file is named with, and what the file holds.
struct RecordingExtension {
    const char* extension;  // without the dot, lower case
    const char* mime_type;
    bool web;  // a web stream's file may be named with it
};

// Every extension the program names a recording with: its types' own and
// each one a web stream's recorder may choose. What opens or serves a
// recording takes these and no others.
std::span<const RecordingExtension> RecordingExtensions();
// The row of an extension (without the dot, in any case), or null.
const RecordingExtension* FindRecordingExtension(const std::string& extension);
// The row of a file name's extension, or null when it has none of them.
const RecordingExtension* RecordingExtensionOfName(const std::string& name);

// The CP949 output name of a recording: "<title>_<yyyy>년_<mm>월_<dd>일.<ext>"
// with its type's extension (SourceExtension). Empty for a type outside the table.
std::string OutputNameCp949(const ScheduleItem& item, int year, int month, int day);

// The extension a web stream's file starts with, before its recorder knows
// what the stream holds: the one of the URL's path when it is a web one of
// RecordingExtensions() (in any case), else mp3.
std::string WebStreamExtension(const std::string& url);

// name with its extension replaced by `extension` (".aac": a dot and one to
// seven lower-case letters or digits), or "" when that is no such extension.
std::string WithExtension(const std::string& name, const std::string& extension);

// The name as the file system gets it: UTF-8, with each byte that does not
// convert, each '/' and each NUL turned into '_', so it always stays a plain
// name inside the working directory; a leading '.' becomes '_' too, so no
// recording is hidden.
std::string FileSystemName(const std::string& cp949_name);

// What ClaimFile made of a path.
enum class FileClaim {
    kClaimed,     // *fd is open for writing, locked, on an empty regular file
    kHoldsData,   // a file that is not empty
    kLink,        // a symbolic link, or a file with more than one name
    kNotRegular,  // a folder, a FIFO, a device, ...
    kLocked,      // another process records into it
    kError,       // errno says why
};

// Claims path as a recording's file, never through a link: a new file is
// created with O_EXCL; an existing one is taken, without emptying it, only
// when it is an empty regular file with one link, and is checked again
// through the opened descriptor. The descriptor holds an exclusive flock,
// which keeps every other process off the file until it is closed. A claim
// sets *created, when given: true when it made the file, false when it took
// one that was there.
FileClaim ClaimFile(const std::string& path, int* fd, bool* created = nullptr);

// The errno that stands for a claim that did not succeed (EEXIST, ELOOP,
// EINVAL, EWOULDBLOCK; for kError, errno as it is).
int ClaimErrno(FileClaim claim);

// Chooses the file to record into, inside dir, and claims it (ClaimFile). A
// name that cannot be claimed, or that is in `held` (another running
// recording of this process), gets the first free number before the
// extension: name_2.ext ... name_999.ext.
// Gives 0 with the chosen name (without dir) in *chosen and its descriptor in
// *fd (the caller closes it), and *created as ClaimFile sets it, or -1 with
// *why set.
int ClaimOutputFile(const std::string& dir, const std::string& name, const std::set<std::string>& held,
                    std::string* chosen, int* fd, std::string* why, bool* created = nullptr);

// Renames dir/name, the claimed file open as fd, to `wanted` or the first
// free number of it (as ClaimOutputFile numbers, skipping the names in
// `held`), never replacing a file of any kind, so the claim goes with it.
// Gives 0 with the new name in *chosen, or -1 with *why set (the file keeps
// its name; also when dir/name is no longer the file open as fd).
int RenameOutputFile(const std::string& dir, const std::string& name, int fd, const std::string& wanted,
                     const std::set<std::string>& held, std::string* chosen, std::string* why);

// Gives the claimed file dir/ *name (open as fd, the name first wanted for it
// `wanted`) the extension its recorder chose, through RenameOutputFile.
// Gives 1 with the new name in *name, 0 when it has that extension already,
// or -1 with *why set (also for no extension of a file, see WithExtension).
int GiveExtension(const std::string& dir, const std::string& wanted, int fd, const std::string& extension,
                  const std::set<std::string>& held, std::string* name, std::string* why);
