#include "DataFolder.h"

#include "Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pj {

namespace {

const char prefix[] = "pavilo-sip-";
constexpr std::size_t randomPart = 6; // the X's of mkdtemp

std::string baseFolder()
{
    const char *base = std::getenv("XDG_RUNTIME_DIR");
    return base && *base ? base : "/tmp";
}

bool isOursByName(const char *name)
{
    return std::strncmp(name, prefix, sizeof prefix - 1) == 0 && std::strlen(name) == sizeof prefix - 1 + randomPart;
}

// Opens a folder itself (never a link to one) and takes its lock, without
// waiting: -1 when it is no folder or someone holds it.
int lockFolder(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the folders of this kind that no living stack holds. Only the
// user's own are looked at: another account's are none of ours.
void removeLeftovers(const std::string &base)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(base.c_str()), ::closedir);
    if (!dir)
        return;
    const int parent = ::dirfd(dir.get());
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!isOursByName(entry->d_name))
            continue;
        const int fd = lockFolder(parent, entry->d_name);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()) {
            std::error_code ignored;
            std::filesystem::remove_all(base + "/" + entry->d_name, ignored);
        }
        ::close(fd); // the lock goes with the last descriptor
    }
}

bool sameFile(int fd, const std::string &path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

} // namespace

DataFolder::DataFolder()
{
    const std::string base = baseFolder();
    removeLeftovers(base);
    // Between making the folder and locking it, another stack that is
    // starting may take it for a leftover and remove it: then the lock is
    // not had, or is had on a folder that no longer has the name, and a new
    // folder is made.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string buffer = base + "/" + prefix + std::string(randomPart, 'X');
        if (!::mkdtemp(buffer.data()))
            PJ_THROW_ERROR(PJ_ERRNO_START_SYS + errno, "libCreate", std::strerror(errno));
        const int fd = ::open(buffer.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, buffer)) {
            m_path = buffer;
            m_lock = fd;
            return;
        }
        if (fd >= 0)
            ::close(fd);
    }
    PJ_THROW_ERROR(PJ_ERRNO_START_SYS + EBUSY, "libCreate", std::strerror(EBUSY));
}

DataFolder::~DataFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    ::close(m_lock);
}

} // namespace pj
