#pragma once

#include <string>

namespace test_support {

// A folder made fresh for one test under $TMPDIR (or /tmp) and removed with
// everything in it when the fixture goes. Path() is empty when none could be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace test_support
