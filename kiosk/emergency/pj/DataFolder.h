#pragma once
// The private folder where the SIP core keeps its few small databases, made
// fresh for each stack under $XDG_RUNTIME_DIR (or /tmp) and removed with it.
//
// A process that is killed cannot remove its folder, so each folder is held
// with a lock on it for as long as its stack lives: a folder of this kind
// whose lock can be taken belongs to no living process, and the next stack
// that starts removes it. The kernel lets go of the lock when the holder
// dies, however it dies.

#include <string>

namespace pj {

class DataFolder
{
public:
    // Removes what stacks that are gone left behind, then makes and holds a
    // new folder. Throws pj::Error when no folder can be made.
    DataFolder();
    // Removes the folder and lets go of it.
    ~DataFolder();

    const std::string &path() const { return m_path; }

    DataFolder(const DataFolder &) = delete;
    DataFolder &operator=(const DataFolder &) = delete;

private:
    std::string m_path;
    int m_lock = -1; // the folder itself, open and locked
};

} // namespace pj
