#include "Posix/zel_shell.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

// Sets or removes environment variables for one test and puts the old values back.
class environment {
public:
    ~environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string path_of(zel::win::known_folder folder) {
    zel::string out("<");
    zel::error_stack errors;
    EXPECT_TRUE(zel::win::known_folder_path(out, folder, &errors));
    EXPECT_TRUE(errors.empty());
    return str(out).substr(1);
}

}  // namespace

TEST(KnownFolders, FollowTheXdgBaseDirectories) {
    using zel::win::known_folder;
    environment env;
    env.set("HOME", "/home/tester");
    struct {
        known_folder folder;
        const char* variable;
        const char* fallback;
    } cases[] = {
        {known_folder::data_home, "XDG_DATA_HOME", "/home/tester/.local/share"},
        {known_folder::config_home, "XDG_CONFIG_HOME", "/home/tester/.config"},
        {known_folder::cache_home, "XDG_CACHE_HOME", "/home/tester/.cache"},
    };
    for (const auto& c : cases) {
        env.set(c.variable, "/var/tmp/x dir/");
        EXPECT_EQ(path_of(c.folder), "/var/tmp/x dir/") << c.variable;
        // A relative or empty value is ignored.
        for (const char* ignored : {"relative/dir", "", static_cast<const char*>(nullptr)}) {
            env.set(c.variable, ignored);
            EXPECT_EQ(path_of(c.folder), c.fallback) << c.variable;
        }
    }

    // Without a usable HOME the password database names the home folder.
    passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    const std::string home = me->pw_dir;
    for (const char* h : {static_cast<const char*>(nullptr), "", "not/absolute"}) {
        env.set("HOME", h);
        EXPECT_EQ(path_of(known_folder::config_home), home + "/.config");
    }
}

TEST(KnownFolders, AnUnknownFolderFailsWithOneErrorEntry) {
    zel::string out("kept");
    zel::error_stack errors;
    const int line = __LINE__ + 1;
    EXPECT_FALSE(zel::win::known_folder_path(out, static_cast<zel::win::known_folder>(99), &errors));
    EXPECT_EQ(str(out), "kept");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].code, EINVAL);
    EXPECT_EQ(str(errors[0].domain->name()), "POSIX");
    EXPECT_EQ(str(errors[0].location.file_name()), "zel_shell_test.cpp");
    EXPECT_EQ(errors[0].location.line, line);

    EXPECT_FALSE(zel::win::known_folder_path(out, static_cast<zel::win::known_folder>(-1), nullptr));
    EXPECT_EQ(str(out), "kept");
}

TEST(Uuids, UpperCaseTextAndSystemRandomVersion4) {
    const zel::uuid fixed{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    zel::string text("{");
    zel::win::append_uuid_text(text, fixed);
    EXPECT_EQ(str(text), "{00112233-4455-6677-8899-AABBCCDDEEFF");
    zel::string small;
    zel::win::append_uuid_text(small, zel::uuid{1, 2, 3, {0, 1, 2, 3, 4, 5, 6, 7}});
    EXPECT_EQ(str(small), "00000001-0002-0003-0001-020304050607");

    const zel::uuid a = zel::win::create_uuid();
    const zel::uuid b = zel::win::create_uuid();
    EXPECT_NE(a, b);
    for (const zel::uuid& u : {a, b}) {
        EXPECT_EQ(u.data3 >> 12, 4);
        EXPECT_EQ(u.data4[0] >> 6, 2);
        zel::string t;
        zel::win::append_uuid_text(t, u);
        zel::uuid back{};
        ASSERT_TRUE(zel::uuid::parse(back, t.view()));
        EXPECT_EQ(back, u);
    }
}
