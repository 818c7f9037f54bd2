// The settings file, as the program reads it at start-up; then the URL
// templates it accepted are filled for every day of the year.
#include "fuzz_support.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::ScratchDir() + "/" + kSettingsFileName;
    fuzz::WriteFile(path, data, size);
    Settings settings;
    std::string problems;
    LoadSettings(path, &settings, &problems);
    for (const std::string* t : {&settings.mms_url_template_1, &settings.mms_url_template_2}) {
        if (CheckUrlTemplate(*t).empty()) {
            for (int month = 1; month <= 12; ++month) {
                (void)FillUrlTemplate(*t, month, 31);
            }
        }
    }
    return 0;
}
