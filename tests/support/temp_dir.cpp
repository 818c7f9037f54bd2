#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace test_support {

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mms_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
        m_path = buf.data();
    }
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

}  // namespace test_support
