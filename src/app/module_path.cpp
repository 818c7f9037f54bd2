#include "module_path.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string OwnFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

void* OpenProgramModule(const char* file, std::string* path, std::string* why)
{
    const std::string folder = OwnFolder();
    for (const std::string& candidate : {folder + "/" + file, folder + "/" MMS_MODULE_RELDIR "/" + file}) {
        *path = candidate;
        if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return module;
        }
        const char* error = dlerror();
        *why = error != nullptr ? error : "cannot be opened";
    }
    return nullptr;
}
