#pragma once

#include "history.h"
#include "platform/child_process.h"

#include <cstdint>
#include <string>

class StopSignal;

// The after-recording command of an ended recording: the words of the
// setting (split by the settings reader's rules, never by a shell) with
// {file}, {title}, {date} and {outcome} replaced inside each word, and the
// recording's details in MMS_RECORDING_* variables. False, with *why, when
// the setting has no program.
bool AfterRecordingCommand(const std::string& setting, const HistoryRecord& ended, ChildCommand* command,
                           std::string* why);

// Runs the command for the ended recording, at most limit_ms, ended at once
// by a stop request. Gives "" when it exited with status 0, or what the
// history keeps of its failure: "after-recording command failed: exit
// status 1: " and the first part of its output.
std::string RunAfterRecording(const std::string& setting, const HistoryRecord& ended, int64_t limit_ms,
                              const StopSignal* stop);
