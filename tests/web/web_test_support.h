#pragma once

#include "diagnostics.h"
#include "recorder.h"
#include "support/temp_dir.h"
#include "web_recorder.h"
#include "web_sim.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace web_test {

// One loopback address per test that runs a simulator, from the folder's
// range in the address table.
std::string AddressAt(int offset);

// The simulator's media, made once per build folder and shared by the tests.
// False with *why when ffmpeg cannot make them.
bool SharedMedia(std::string* folder, std::string* why);

// The time-outs the tests record with: short, and generous enough for a
// loaded machine.
WebRecorderOptions ShortOptions();

// Keeps every diagnostic line, from any thread.
class LineSink : public DiagnosticSink {
public:
    void Line(DiagnosticKind kind, const std::string& text) override;
    std::string All() const;

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// A recording's file in a test's folder: created as "NAME", renamed to
// NAME + extension when the recorder chooses one.
struct TestFile {
    std::string path;
    int fd = -1;
    std::vector<std::string> extensions;  // as the recorder asked, in order
    ~TestFile();
    RecordingFile Recording();
};

// A test against one web simulator of the shared media: its start, its check
// for violations at the end, and recordings into fresh files of the test's
// folder, each timed.
class SimulatorTest : public ::testing::Test {
protected:
    // Starts the simulator of config, whose media folder is the shared one.
    void StartWith(WebSimConfig config);
    void TearDown() override;
    // Records url into a fresh file; m_elapsed_s says how long it took.
    RecordingOutcome RecordInto(const std::string& url, int64_t seconds, TestFile* file, bool on_demand,
                                const WebRecorderOptions& options);

    test_support::TempDir m_dir;
    std::string m_media;
    std::unique_ptr<WebSimulator> m_sim;
    LineSink m_lines;
    StopSignal m_stop;
    double m_elapsed_s = 0;
    int m_files = 0;
};

// The length of the media in the file as ffprobe reads it; -1 when it cannot.
double ProbeSeconds(const std::string& path);
// What `ffmpeg -v error -i FILE -f null -` prints (nothing for a clean file).
std::string DecodeErrors(const std::string& path);

}  // namespace web_test
