#include "module_path.h"

#include "platform/paths.h"

#include <dlfcn.h>
#include <unistd.h>

void* OpenProgramModule(const char* file, std::string* path, std::string* why)
{
    const std::string folder = OwnFolder();
    // Never JoinPath: dlopen looks a name without a '/' up in the library path.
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

std::string ProgramHelperPath(const char* file)
{
    const std::string beside = OwnFolder() + "/" + file;
    return access(beside.c_str(), X_OK) == 0 ? beside : OwnFolder() + "/" MMS_MODULE_RELDIR "/" + file;
}
