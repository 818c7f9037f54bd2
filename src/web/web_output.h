#pragma once

#include "schedule/recorder.h"
#include "schedule/write_guard.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The recording's file as the web recorder writes it: the caller's descriptor,
// its extension chosen once, its guard, and what was written.
class WebOutput {
public:
    // The guard keeps the file within its limits for a recording of seconds.
    WebOutput(RecordingFile file, int64_t seconds, IClock& clock, DiagnosticSink& sink);

    // The first call names the file's extension (".ts") through the file's
    // hook, when it has one; later calls do nothing.
    void ChooseExtension(const std::string& extension);
    // Writes all of it; false once a write failed or the guard refused one
    // (nothing more is written).
    bool Write(const uint8_t* data, size_t size, bool media);

    bool Failed() const { return m_error != 0; }
    const WriteGuard& Guard() const { return m_guard; }
    int Error() const { return m_error; }
    int64_t Bytes() const { return m_bytes; }
    int64_t MediaBytes() const { return m_media_bytes; }
    const std::string& Path() const { return m_path; }

private:
    RecordingFile m_file;
    WriteGuard m_guard;
    std::string m_path;
    bool m_extension_chosen = false;
    int m_error = 0;
    int64_t m_bytes = 0;
    int64_t m_media_bytes = 0;
};
