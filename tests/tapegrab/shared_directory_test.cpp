// Outputs in a directory that every user may write to: a symbolic link that
// another user plants at an output name must not turn a run into a write to a
// file of the user's own. Needs root, to create two users (the one who runs
// the program and the other) and remove them again; skipped otherwise.
#include "run_program.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a system account with a group of its own for the length of one scope and removes it in the
// destructor. Copying is deleted because each copy would run userdel on the same name.
class system_user {
public:
    // The process id keeps two test runs on one machine apart: role "user" in process 4211 gives
    // tapetest-user-4211.
    explicit system_user(const std::string& role) : name_("tapetest-" + role + "-" + std::to_string(getpid()))
    {
        program_result made = run_program("/usr/sbin/useradd",
                                          {"--system", "--no-create-home", "--user-group", "--shell",
                                           "/usr/sbin/nologin", name_});
        // getpwnam returns a pointer into static storage that a later lookup may overwrite, so the
        // ids are copied out below instead of keeping the pointer.
        const passwd* entry = getpwnam(name_.c_str());
        if (made.exit_code != 0 || entry == nullptr)
            throw std::runtime_error("useradd " + name_ + " failed: " + made.err);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    ~system_user() { run_program("/usr/sbin/userdel", {name_}); }
    system_user(const system_user&) = delete;
    system_user& operator=(const system_user&) = delete;

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

enum class link_owner { other_user, the_user, directory_owner };

struct shared_case {
    const char* name;
    mode_t directory_mode;
    link_owner owner;
    bool tapewav;  // else tapegrab
    // True when the run is expected to write through the link, which shows as a changed
    // home/precious.
    bool followed;
};

void PrintTo(const shared_case& c, std::ostream* os) { *os << c.name; }

class shared_directory : public ::testing::TestWithParam<shared_case> {};

TEST_P(shared_directory, follows_a_planted_link_only_as_the_kernel_would)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to create two users and a link that belongs to one of them";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv"})
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << "needs " << tool;
    const shared_case& c = GetParam();
    // Declared outside the try block so that both accounts last until the test ends. If the second
    // one cannot be made, the first is still removed when the skip returns.
    std::unique_ptr<system_user> made_user, made_other;
    try {
        made_user = std::make_unique<system_user>("user");
        made_other = std::make_unique<system_user>("other");
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "cannot create the two users: " << e.what();
    }
    const system_user& user = *made_user;
    const system_user& other = *made_other;

    // base/home holds a file of the user's; base/shared is the shared directory, root's.
    temp_dir base;
    // The program runs under another uid than the test, so it needs search permission on the base
    // directory to reach shared and home.
    chmod(base.path().c_str(), 0755);
    std::string home = base / "home", shared = base / "shared";
    mkdir(home.c_str(), 0700);
    mkdir(shared.c_str(), 0700);
    // mkdir masks its mode with the umask, chmod does not. Without this call 01777 could lose its
    // write bits for group and others, and the sticky case would not arise.
    chmod(shared.c_str(), c.directory_mode);
    ASSERT_EQ(chown(home.c_str(), user.uid(), user.gid()), 0);
    write_file(home + "/precious", "the user's own file\n");
    ASSERT_EQ(chown((home + "/precious").c_str(), user.uid(), user.gid()), 0);

    std::string input = c.tapewav ? "x.cas" : "tape.wav";
    std::string output = c.tapewav ? "x.wav" : "tape.hex";
    // The length 16 is spelled out because the literal holds zero bytes. It is an empty FUJI chunk
    // of 8 bytes and a baud chunk whose last two bytes, 0x58 0x02, give 0x0258 = 600.
    if (c.tapewav)
        write_file(shared + "/" + input, std::string("FUJI\0\0\0\0baud\0\0\x58\x02", 16));
    else
        write_file(shared + "/" + input, wav_bytes(44100, 8, std::string(2000, '\x80')));  // silence
    ASSERT_EQ(chown((shared + "/" + input).c_str(), user.uid(), user.gid()), 0);
    std::string link = shared + "/" + output;
    // The target is resolved from the link's own directory, so it leads to
    // shared/../home/precious.
    ASSERT_EQ(symlink("../home/precious", link.c_str()), 0);
    uid_t owner = c.owner == link_owner::other_user ? other.uid() : c.owner == link_owner::the_user ? user.uid() : 0;
    // lchown changes the link itself; chown would follow it and hand over precious instead.
    ASSERT_EQ(lchown(link.c_str(), owner, owner == 0 ? 0 : c.owner == link_owner::other_user ? other.gid() : user.gid()),
              0);

    // setpriv drops the uid, the gid and the supplementary groups and then executes the program,
    // so it meets the link as an ordinary user and not as root.
    std::vector<std::string> args{"--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()),
                                  "--clear-groups", c.tapewav ? TAPEWAV_PATH : TAPEGRAB_PATH, input};
    if (c.tapewav)
        args.push_back(output);
    run_options options;
    options.work_dir = shared;
    program_result r = run_program("/usr/bin/setpriv", args, options);

    std::vector<std::string> entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(shared))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }();
    if (c.followed) {
        EXPECT_EQ(r.exit_code, c.tapewav ? 0 : 1) << r.err;  // tapegrab finds no record in the silence
        EXPECT_NE(read_file(home + "/precious"), "the user's own file\n") << "written through the link";
        return;
    }
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("\nCannot create output file " + output + ": " + output +
                         " is a symbolic link of another user in a sticky directory that all may write to, not "
                         "followed.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(home + "/precious"), "the user's own file\n");
    // With a refusal the directory must hold just the input and the link, so a temporary file left
    // behind fails the test as well.
    std::vector<std::string> before{input, output};
    std::sort(before.begin(), before.end());
    EXPECT_EQ(entries, before) << "nothing written";
}

// Refusal is expected where the directory is sticky and writable by all and the link belongs to
// neither the user nor the directory's owner. Each later case changes one of these conditions, the
// link's owner or the sticky bit, and expects the link to be followed.
INSTANTIATE_TEST_SUITE_P(
    links, shared_directory,
    ::testing::Values(shared_case{"another_users_link_is_refused_by_tapegrab", 01777, link_owner::other_user, false, false},
                      shared_case{"another_users_link_is_refused_by_tapewav", 01777, link_owner::other_user, true, false},
                      shared_case{"the_users_own_link_is_followed", 01777, link_owner::the_user, false, true},
                      shared_case{"the_directory_owners_link_is_followed", 01777, link_owner::directory_owner, false, true},
                      shared_case{"a_link_in_a_directory_that_is_not_sticky_is_followed", 0777, link_owner::other_user,
                                  false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
