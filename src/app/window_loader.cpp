#include "window_loader.h"

#include "autostart.h"
#include "missed_notice.h"
#include "modes.h"
#include "module_path.h"
#include "session.h"
#include "store_ops.h"
#include "platform/stop_signal.h"
#include "ui/window_module.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// Tries the X server the way the window would reach it, through the X
// client library, so that Qt is never started only to abort on a display
// it cannot open.
bool XServerReachable()
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) {
        return true;  // nothing to test with: leave it to the window
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    bool ok = true;
    if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
        void* c = connect(nullptr, nullptr);
        ok = c != nullptr && has_error(c) == 0;
        if (c != nullptr) {
            disconnect(c);
        }
    }
    dlclose(xcb);
    return ok;
}

}  // namespace

bool DisplayAvailable(std::string* why)
{
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' && strncmp(platform, "xcb", 3) != 0) {
        return true;  // a platform of Qt's own choosing (offscreen, wayland, ...)
    }
    const char* display = getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        *why = "no display (DISPLAY is not set)";
        return false;
    }
    if (!XServerReachable()) {
        *why = std::string("cannot open the display ") + display;
        return false;
    }
    return true;
}

int RunWindow(const CommandLine& cl, int argc, char** argv)
{
    std::string why;
    if (!DisplayAvailable(&why)) {
        fprintf(stderr, "MmsScheduler: %s; running headless\n", why.c_str());
        return RunHeadless(cl);
    }
    std::string module_path;
    void* module = OpenProgramModule(MMS_WINDOW_MODULE_FILE, &module_path, &why);
    if (module == nullptr) {
        fprintf(stderr, "MmsScheduler: the window module cannot be loaded (%s); running headless\n", why.c_str());
        return RunHeadless(cl);
    }
    auto run = reinterpret_cast<MmsRunWindowFn>(dlsym(module, MMS_WINDOW_ENTRY));
    if (run == nullptr) {
        fprintf(stderr, "MmsScheduler: %s has no window entry; running headless\n", module_path.c_str());
        return RunHeadless(cl);
    }

    MmsWindowStart start{};
    start.abi = MMS_WINDOW_ABI;
    start.argc = argc;
    start.argv = argv;
    start.stop_fd = -1;
    std::string fatal;
    std::string notice;
    auto show_fatal = [&](const std::string& text) {
        fatal = text;
        start.fatal = fatal.c_str();
        run(&start);
    };

    Session session(cl, SessionHooks{});
    switch (session.Start(nullptr, Session::Mode::kWindow)) {
    case Session::Failure::kNoFolder:
        show_fatal("작업 폴더가 없습니다: " + cl.dir);
        return 1;
    case Session::Failure::kFolderNotLocked:
        show_fatal("폴더를 잠글 수 없습니다: " + session.Why());
        return 1;
    case Session::Failure::kFolderInUse:
    case Session::Failure::kNoScheduler:
    case Session::Failure::kNone:
        break;
    }
    if (!session.SettingsProblems().empty()) {
        notice = "설정 파일(MmsScheduler.conf)에 잘못된 곳이 있어 그 항목은 기본값을 씁니다.\n\n" +
                 session.SettingsProblems();
    }
    // Said on standard error too, which a window started from the menu never shows.
    if (const std::string other = OtherSchedulesNote(cl); !other.empty()) {
        notice += (notice.empty() ? "" : "\n") + other + "\n";
    }
    // Beside another scheduler, what came due meanwhile is that one's to report.
    const std::string missed = session.EditingOnly() ? std::string() : ReportMissedRecordings(session.Store());
    if (!missed.empty()) {
        notice += (notice.empty() ? "" : "\n") + missed;
    }
    if (!notice.empty()) {
        start.notice = notice.c_str();
    }
    start.store = MakeStoreOps(session.Store());
    start.stop_fd = ProcessStop().PollFd();
    start.dir = cl.dir.c_str();
    start.editing_only = session.EditingOnly() ? 1 : 0;
    start.take_over = [](void* ctx) { return static_cast<Session*>(ctx)->TakeOver(); };
    start.take_over_ctx = &session;
    AutostartEntry autostart(cl);
    start.autostart_installed = [](void* ctx) { return static_cast<AutostartEntry*>(ctx)->Installed() ? 1 : 0; };
    start.set_autostart = [](void* ctx, int on) -> const char* {
        auto* autostart = static_cast<AutostartEntry*>(ctx);
        return autostart->Set(on != 0) ? nullptr : autostart->Why().c_str();
    };
    start.autostart_ctx = &autostart;
    const int status = run(&start);
    // The module stays loaded: Qt's libraries do not like being unloaded.
    return session.End(status);
}
