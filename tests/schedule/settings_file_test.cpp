// Changing the settings file as the window does: only the lines of changed
// keys change, byte for byte, and a refused value writes nothing.

#include "settings_file.h"

#include "settings.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using test_support::ReadText;
using test_support::TempDir;
using test_support::WriteBytes;

namespace {

TEST(SettingsText, OnlyTheValueOfAChangedKeyChanges)
{
    struct Case {
        const char* name;
        std::string before;
        std::vector<SettingChange> changes;
        std::string after;
    } cases[] = {
        {"comments, blank lines and the order stay",
         "# servers\n\nradio_server_address = 10.0.0.1\n\n# catch-up\ncatch_up = yes\n",
         {{"catch_up", "no"}},
         "# servers\n\nradio_server_address = 10.0.0.1\n\n# catch-up\ncatch_up = no\n"},
        {"a comment after the value and the blanks around it stay",
         "  radio_server_address\t=  10.0.0.1   # the office  \n",
         {{"radio_server_address", "radio.example"}},
         "  radio_server_address\t=  radio.example   # the office  \n"},
        {"CRLF lines stay CRLF, an appended one too",
         "catch_up = yes\r\n# x\r\n",
         {{"catch_up", "no"}, {"late_start", "no"}},
         "catch_up = no\r\n# x\r\nlate_start = no\r\n"},
        {"a key twice: the last line, the one the reader takes",
         "catch_up = yes\ncatch_up = yes # again\n",
         {{"catch_up", "no"}},
         "catch_up = yes\ncatch_up = no # again\n"},
        {"a commented-out key is not the key's line",
         "# catch_up = yes\n",
         {{"catch_up", "no"}},
         "# catch_up = yes\ncatch_up = no\n"},
        {"a '#' inside a value is the value's",
         "mms_url_template_1 = mms://h/a#b_%02d%02d.asf\n",
         {{"mms_url_template_1", "mms://h/c_%02d%02d.asf"}},
         "mms_url_template_1 = mms://h/c_%02d%02d.asf\n"},
        {"a last line without its newline gets one before an appended key",
         "catch_up = yes",
         {{"late_start", "no"}},
         "catch_up = yes\nlate_start = no\n"},
        {"an empty value is replaced in place",
         "radio_server_address =\n",
         {{"radio_server_address", "10.0.0.2"}},
         "radio_server_address =10.0.0.2\n"},
        {"an empty file", "", {{"catch_up", "no"}}, "catch_up = no\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeSettingsText(c.before, c.changes), c.after) << c.name;
    }
}

class SettingsSave : public ::testing::Test {
protected:
    std::string Path() { return dir.File(kSettingsFileName); }
    void Write(const std::string& text) { ASSERT_TRUE(WriteBytes(Path(), {text.begin(), text.end()})); }
    TempDir dir;
};

TEST_F(SettingsSave, TheFileIsReadBackAsWrittenAndTheReaderTakesTheNewValues)
{
    const std::string before = "# mine\r\n\r\nradio_server_address = 10.0.0.1 # office\r\nlate_start = yes\r\n";
    Write(before);
    chmod(Path().c_str(), 0600);
    EXPECT_EQ(SaveSettingsChanges(dir.Path(), {{"radio_server_address", "10.0.0.9"}, {"catch_up", "no"}}), "");
    EXPECT_EQ(ReadText(Path()), "# mine\r\n\r\nradio_server_address = 10.0.0.9 # office\r\nlate_start = yes\r\n"
                                "catch_up = no\r\n");
    struct stat st {};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file keeps its mode";
    Settings settings;
    std::string problems;
    EXPECT_EQ(LoadSettings(Path(), &settings, &problems), 0) << problems;
    EXPECT_EQ(settings.radio_server_address, "10.0.0.9");
    EXPECT_FALSE(settings.catch_up);
}

TEST_F(SettingsSave, ARefusedValueGivesTheReadersReasonAndWritesNothing)
{
    const std::string before = "catch_up = yes\n";
    Write(before);
    struct Case {
        SettingChange change;
        std::string why;
    } cases[] = {
        {{"catch_up", "maybe"}, "catch_up: needs yes or no"},
        {{"radio_server_address", "300.1.1.1"}, "radio_server_address: not a dotted IPv4 address or a host name"},
        {{"mms_url_template_1", "mms://h/%d.asf"}, "mms_url_template_1: holds a % other than %02d"},
        {{"radio_client_identification", "00"}, "radio_client_identification: needs exactly 64 hexadecimal digits"},
        {{"no_such_key", "1"}, "no_such_key: unknown key"},
        {{"mms_url_template_2", "mms://h/a_%02d%02d.asf #x"},
         "mms_url_template_2: cannot be written as one value (a blank before '#' begins a comment)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaveSettingsChanges(dir.Path(), {{"late_start", "no"}, c.change}), c.why);
        EXPECT_EQ(ReadText(Path()), before) << c.why;
    }
}

TEST(SettingKeys, EachKeysBuiltInTextIsAValueTheReaderTakes)
{
    const Settings built_in;
    for (const SettingKey& key : SettingKeys()) {
        EXPECT_EQ(CheckSetting(key.key, key.text(built_in)), "") << key.key;
    }
}

}  // namespace
