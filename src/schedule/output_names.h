#pragma once

#include <set>
#include <string>

struct ScheduleItem;

// The CP949 output name of a type-0 (".mp3") or type-1/2 (".asf") recording:
// "<title>_<yyyy>년_<mm>월_<dd>일.<ext>". Empty for any other type.
std::string OutputNameCp949(const ScheduleItem& item, int year, int month, int day);

// The name as the file system gets it: UTF-8, with each byte that does not
// convert, each '/' and each NUL turned into '_', so it always stays a plain
// name inside the working directory.
std::string FileSystemName(const std::string& cp949_name);

// Chooses the file to record into, inside dir. A name that exists and holds
// data, or that is in `held` (another running recording), gets the first free
// number before the extension: name_2.ext ... name_999.ext. The chosen file is
// created with O_EXCL, or taken as it is when it exists and is empty.
// Gives 0 with the chosen name (without dir) in *chosen, or -1 with *why set.
int ClaimOutputFile(const std::string& dir, const std::string& name, const std::set<std::string>& held,
                    std::string* chosen, std::string* why);

// dir joined with a relative name ("." gives the name as it is).
std::string JoinPath(const std::string& dir, const std::string& name);
