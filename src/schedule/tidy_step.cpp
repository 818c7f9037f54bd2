#include "tidy_step.h"

#include "output_names.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stop_signal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kBaseLimitMs = 60000;
constexpr int64_t kBytesPerExtraSecond = 4 << 20;
constexpr const char* kHelperPrefix = "mmsscheduler-tidy: ";

// The file the helper writes: made fresh in the recording's folder, with the
// recording's mode, and locked as a recording's file is.
class FreshFile {
public:
    FreshFile(const FreshFile&) = delete;
    FreshFile& operator=(const FreshFile&) = delete;
    explicit FreshFile(const std::string& beside) : m_path(beside + ".tidy-XXXXXX") {}
    ~FreshFile()
    {
        if (m_fd >= 0) {
            if (IsOpenFileAt(m_fd, m_path)) {
                unlink(m_path.c_str());
            }
            close(m_fd);
        }
    }

    bool Make(int like_fd, std::string* why)
    {
        m_fd = mkostemp(m_path.data(), O_CLOEXEC);
        struct stat like {};
        if (m_fd < 0 || fstat(like_fd, &like) != 0 || fchmod(m_fd, like.st_mode & 0777) != 0 ||
            flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            *why = "cannot create " + m_path + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    const std::string& Path() const { return m_path; }
    int Fd() const { return m_fd; }
    // The file is the recording's now: it is neither removed nor closed here.
    int Keep()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// What the helper said went wrong, or how it ended.
std::string HelperFailure(const ChildResult& result, int64_t limit_ms)
{
    std::string line = result.output.substr(0, result.output.find('\n'));
    if (result.ending != ChildResult::kExited || line.empty()) {
        return ChildEndingText(result, limit_ms);
    }
    if (line.rfind(kHelperPrefix, 0) == 0) {
        line = line.substr(strlen(kHelperPrefix));
    }
    return line;
}

std::string RunHelper(const TidyHelper& helper, const TidyTarget& target, const FreshFile& out, int64_t bytes,
                std::string* extension)
{
    ChildCommand command;
    command.argv = {helper.program, "--title", target.title, "--date", target.date, "--station", target.station};
    if (!target.set_extension) {
        command.argv.push_back("--keep-container");
    }
    command.argv.push_back(target.path);
    command.argv.push_back(out.Path());
    command.limit_ms = helper.limit_ms > 0 ? helper.limit_ms : TidyLimitMs(bytes);
    command.stop = helper.stop != nullptr ? helper.stop : &ProcessStop();
    const ChildResult result = RunChild(command);
    if (!result.Succeeded()) {
        return HelperFailure(result, command.limit_ms);
    }
    *extension = result.output.substr(0, result.output.find('\n'));
    const RecordingExtension* row = FindRecordingExtension(*extension);
    if (row == nullptr || !row->web || *extension != row->extension) {
        return "the helper named no extension of a recording";
    }
    struct stat written {};
    if (!IsOpenFileAt(out.Fd(), out.Path()) || fstat(out.Fd(), &written) != 0 || written.st_size <= 0) {
        return out.Path() + " is not the file the helper was given, or is empty";
    }
    if (fsync(out.Fd()) != 0) {
        return "cannot sync " + out.Path() + ": " + strerror(errno);
    }
    return "";
}

// Gives the recording's file the extension of what the helper wrote; its
// path is then *path. "" or why not.
std::string Rename(const TidyTarget& target, const std::string& extension, std::string* path)
{
    const std::string wanted = WithExtension(target.path, "." + extension);
    if (wanted == target.path) {
        return "";
    }
    const std::string renamed = target.set_extension ? target.set_extension("." + extension) : "";
    if (renamed.empty()) {
        return "the file cannot be named ." + extension;
    }
    *path = renamed;
    return "";
}

// Replaces the recording's file, now at path, with what the helper wrote.
std::string PutInPlace(const FreshFile& out, const std::string& path, int recording_fd)
{
    if (!IsOpenFileAt(recording_fd, path)) {
        return path + " is no longer the recording's file";
    }
    if (rename(out.Path().c_str(), path.c_str()) != 0) {
        return "cannot rename " + out.Path() + " to " + path + ": " + strerror(errno);
    }
    return "";
}

}  // namespace

int64_t TidyLimitMs(int64_t bytes)
{
    return kBaseLimitMs + bytes / kBytesPerExtraSecond * 1000;
}

TidyResult TidyRecording(const TidyHelper& helper, const TidyTarget& target)
{
    TidyResult result;
    result.path = target.path;
    result.bytes = FileSize(target.fd);
    FreshFile out(target.path);
    std::string extension;
    std::string failure;
    if (!IsOpenFileAt(target.fd, target.path)) {
        failure = target.path + " is no longer the recording's file";
    } else if (out.Make(target.fd, &failure)) {
        failure = RunHelper(helper, target, out, result.bytes, &extension);
    }
    std::string path = target.path;
    if (failure.empty()) {
        failure = Rename(target, extension, &path);
    }
    if (failure.empty()) {
        failure = PutInPlace(out, path, target.fd);
        const size_t dot = target.path.rfind('.');
        if (!failure.empty() && path != target.path && dot != std::string::npos) {
            // Back to the extension of what it holds.
            const std::string back = target.set_extension(target.path.substr(dot));
            path = back.empty() ? path : back;
        }
    }
    result.path = path;
    if (!failure.empty()) {
        result.failure = "tidying failed: " + failure;
        return result;
    }
    result.tidied = true;
    result.fd = out.Keep();
    result.bytes = FileSize(result.fd);
    return result;
}
