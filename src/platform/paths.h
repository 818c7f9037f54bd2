#pragma once

#include <string>

// Paths as the program builds them: plain text, '/' between names, nothing
// looked up in the file system except where a function says so.

// dir/name; name alone when dir is "" or "." (no "./" in front), and no
// second '/' after a dir that ends in one.
std::string JoinPath(const std::string& dir, const std::string& name);

// The folder a path lies in: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// The folder (as FolderOf gives it) and the name after the last '/'.
void SplitPath(const std::string& path, std::string* dir, std::string* name);

// path against the working folder, with any leading "./" dropped; as it is
// when it is absolute already or the working folder cannot be read.
std::string AbsolutePath(const std::string& path);

// The program's own file, or "" when the system does not say.
std::string OwnPath();
// The folder of the program's own file; "." when the system does not say.
std::string OwnFolder();
