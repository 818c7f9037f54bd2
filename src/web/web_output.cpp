/*
 * Passes a recording's bytes to the caller's descriptor and counts them, asking the guard first;
 * the first error sticks and stops later writes.
 */
#include "web_output.h"

#include <cerrno>
#include <unistd.h>

// Members are set in declaration order: the guard and the path read m_file because file has been
// moved from.
WebOutput::WebOutput(RecordingFile file, int64_t seconds, IClock& clock, DiagnosticSink& sink)
    : m_file(std::move(file)),
      m_guard(m_file, seconds, clock, sink),
      m_path(m_file.path != nullptr ? m_file.path : "")
{
}

void WebOutput::ChooseExtension(const std::string& extension)
{
    if (m_extension_chosen) {
        return;
    }
    m_extension_chosen = true;
    if (m_file.set_extension && !extension.empty()) {
        const std::string renamed = m_file.set_extension(extension);
        if (!renamed.empty()) {
            m_path = renamed;
        }
    }
}

bool WebOutput::Write(const uint8_t* data, size_t size, bool media)
{
    if (m_error != 0 || !m_guard.Allow(size)) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(m_file.fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write() that returns 0 sets no errno, so it is reported as a full disk.
            m_error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
        m_bytes += n;
        if (media) {
            m_media_bytes += n;
        }
    }
    return true;
}
