#include "feed_host.h"

#include "feed_module.h"
#include "module_path.h"
#include "session.h"

#include <cstdio>
#include <dlfcn.h>

namespace {

struct FeedEntries {
    MmsFeedServerStartFn start = nullptr;
    MmsFeedServerStopFn stop = nullptr;
};

// The module's entries, from the module opened the first time and kept open;
// null ones with *why when it cannot be loaded.
FeedEntries FeedModuleEntries(std::string* why)
{
    static std::string problem;
    static const FeedEntries entries = [] {
        std::string path;
        void* module = OpenProgramModule(MMS_FEED_MODULE_FILE, &path, &problem);
        if (module == nullptr) {
            return FeedEntries{};
        }
        FeedEntries found{reinterpret_cast<MmsFeedServerStartFn>(dlsym(module, MMS_FEED_MODULE_START)),
                          reinterpret_cast<MmsFeedServerStopFn>(dlsym(module, MMS_FEED_MODULE_STOP))};
        if (found.start == nullptr || found.stop == nullptr) {
            problem = path + " has no feed server in it";
            return FeedEntries{};
        }
        return found;
    }();
    *why = problem;
    return entries;
}

void SayFeedLine(const char* line)
{
    PrintProblem(line);
}

}  // namespace

void FeedHost::Start(const std::string& dir, const Settings& settings)
{
    if (settings.feed_address.empty() || m_server != nullptr) {
        return;
    }
    std::string why;
    const FeedEntries entries = FeedModuleEntries(&why);
    if (entries.start == nullptr) {
        PrintProblem("the feed is off: its server cannot be loaded (" + why + ")");
        return;
    }
    char url[512] = {};
    char problem[512] = {};
    m_server = entries.start(MMS_FEED_MODULE_ABI, dir.c_str(), &settings, SayFeedLine, url, sizeof url, problem,
                             sizeof problem);
    if (m_server == nullptr) {
        PrintProblem(std::string("the feed is off: ") + problem);
        return;
    }
    printf("MmsScheduler: the feed is at %s\n", url);
    fflush(stdout);
}

void FeedHost::Stop()
{
    if (m_server == nullptr) {
        return;
    }
    std::string why;
    FeedModuleEntries(&why).stop(m_server);
    m_server = nullptr;
}
