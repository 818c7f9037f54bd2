#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <string>

// The files libavformat reads and writes, opened by us and handed to it as
// I/O contexts of our own, so that none of its protocols ever opens anything.
// Each context keeps its own position (pread, pwrite), so the muxer may read
// back the file it is writing.
class FileIo {
public:
    FileIo() = default;
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;
    ~FileIo();

    // The input: a regular file, not a link. False with *why.
    bool OpenInput(const std::string& path, std::string* why);
    // The output: made when missing, emptied, never through a link. False with *why.
    bool OpenOutput(const std::string& path, std::string* why);

    // A new context that reads the input, writes the output, or reads the
    // output back; null when memory runs out. Freed by Free.
    AVIOContext* Reader() { return Context(m_in, false); }
    AVIOContext* Writer() { return Context(m_out, true); }
    AVIOContext* OutputReader() { return Context(m_out, false); }
    static void Free(AVIOContext** context);

    // The errno of the first read or write of the file that failed; 0: none.
    int ReadError() const { return m_read_error; }
    int WriteError() const { return m_write_error; }

private:
    AVIOContext* Context(int fd, bool write);

    int m_in = -1;
    int m_out = -1;
    int m_read_error = 0;
    int m_write_error = 0;
};
