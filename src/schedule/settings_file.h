#pragma once

#include <string>
#include <vector>

// Changes to the settings file that keep what the user wrote: only the lines
// of changed keys change, and a key the file does not set is appended.

struct SettingChange {
    std::string key;
    std::string value;
};

// The text with each change made. The last line that sets the key, the one
// the reader takes, gets the new value in place of its old one, keeping its
// blanks, a comment after the value and its line end; a key that no line
// sets is appended as "key = value" with the file's line end. Every other
// byte stays.
std::string ChangeSettingsText(const std::string& text, const std::vector<SettingChange>& changes);

// Checks each change as the reader would (CheckSetting), then, under the edit
// lock, reads the settings file of dir again, makes the changes and replaces
// the file atomically. Gives "" or one line saying what was refused or went
// wrong; the file is then as it was.
std::string SaveSettingsChanges(const std::string& dir, const std::vector<SettingChange>& changes);
