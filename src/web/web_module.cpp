/*
 * Builds the recorder behind a C entry point, testing the ABI number first, before anything is
 * read through the context pointer.
 */
#include "web_module.h"

#include "web_recorder.h"

#include <new>

extern "C" __attribute__((visibility("default"))) IRecorder* MmsWebRecorderCreate(int abi,
                                                                                  const RecorderContext* context)
{
    if (abi != MMS_WEB_MODULE_ABI || context == nullptr || context->clock == nullptr || context->sink == nullptr ||
        context->stop == nullptr) {
        return nullptr;
    }
    // A failed allocation gives null too.
    return new (std::nothrow) CWebRecorder(*context);
}
