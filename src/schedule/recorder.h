#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Records one broadcast into a file; blocks until the recording is over.
class IRecorder {
public:
    virtual ~IRecorder() = default;

    // minutes 0: no time limit; a negative length records nothing.
    // Gives 0 when the recording ended complete (deadline reached or the
    // server ended the stream), -1 when it failed.
    int Record(const char* source, int32_t minutes, const char* path)
    {
        if (minutes < 0) {
            return -1;
        }
        return RecordSeconds(source, static_cast<int64_t>(minutes) * 60, path);
    }

    // The same with the length in seconds (0: no limit).
    virtual int RecordSeconds(const char* source, int64_t seconds, const char* path) = 0;
};

// Makes the recorder for a schedule type; null when there is none for it.
using RecorderFactory = std::function<std::unique_ptr<IRecorder>(int32_t type)>;
