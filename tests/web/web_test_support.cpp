#include "test_addresses.h"
#include "web_test_support.h"

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace web_test {

namespace {

std::string Output(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return "(cannot run " + command + ")";
    }
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

}  // namespace

std::string AddressAt(int offset)
{
    return test_addresses::From(test_addresses::kWebFirst, offset);
}

bool SharedMedia(std::string* folder, std::string* why)
{
    *folder = WEB_MEDIA_CACHE;
    struct stat st{};
    if (stat(folder->c_str(), &st) == 0) {
        return true;
    }
    // Made beside it and renamed into place, so tests starting together never
    // read a half-made folder.
    const std::string made = *folder + ".making." + std::to_string(getpid());
    SimMedia media;
    if (mkdir(made.c_str(), 0700) != 0 || !LoadSimMedia(made, 30, &media, why)) {
        return false;
    }
    if (rename(made.c_str(), folder->c_str()) != 0) {
        system(("rm -rf '" + made + "'").c_str());
    }
    return true;
}

WebRecorderOptions ShortOptions()
{
    WebRecorderOptions options;
    options.grace_ms = 2000;
    options.retry_ms = 300;
    options.idle_timeout_ms = 1500;
    options.connect_timeout_ms = 2000;
    return options;
}

void LineSink::Line(DiagnosticKind, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_text += text + "\n";
}

std::string LineSink::All() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

TestFile::~TestFile()
{
    if (fd >= 0) {
        close(fd);
    }
}

RecordingFile TestFile::Recording()
{
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    RecordingFile file;
    file.fd = fd;
    file.path = path.c_str();
    file.open_error = fd < 0 ? errno : 0;
    file.set_extension = [this](const std::string& extension) {
        extensions.push_back(extension);
        const std::string renamed = path + extension;
        if (rename(path.c_str(), renamed.c_str()) != 0) {
            return std::string();
        }
        path = renamed;
        return renamed;
    };
    return file;
}

double ProbeSeconds(const std::string& path)
{
    const std::string out =
        Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null");
    char* end = nullptr;
    const double seconds = strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : seconds;
}

std::string DecodeErrors(const std::string& path)
{
    return Output("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

void SimulatorTest::StartWith(WebSimConfig config)
{
    std::string why;
    ASSERT_TRUE(SharedMedia(&m_media, &why)) << why;
    config.media_folder = m_media;
    m_sim = std::make_unique<WebSimulator>(config);
    ASSERT_TRUE(m_sim->Start(&why)) << why;
}

void SimulatorTest::TearDown()
{
    if (m_sim != nullptr) {
        m_sim->Stop();
        EXPECT_EQ(m_sim->Violations(), std::vector<std::string>());
    }
}

RecordingOutcome SimulatorTest::RecordInto(const std::string& url, int64_t seconds, TestFile* file, bool on_demand,
                                           const WebRecorderOptions& options)
{
    file->path = m_dir.File("recording" + std::to_string(m_files++));
    CWebRecorder recorder(FilledContext({nullptr, &m_lines, &m_stop}), options);
    RecordingFile recording = file->Recording();
    recording.on_demand = on_demand;
    const auto started = std::chrono::steady_clock::now();
    const RecordingOutcome outcome = recorder.RecordFor(url.c_str(), seconds, recording);
    m_elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

}  // namespace web_test
