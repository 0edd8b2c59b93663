#pragma once
// The one exception type of the SIP stack layer: every operation that fails
// throws it, as the stack's object API does.

#include <string>

namespace pj {

struct Error
{
    int status = 0;
    std::string title;  // the operation that failed
    std::string reason; // why, in the stack's words
    std::string srcFile;
    int srcLine = 0;

    Error() = default;
    Error(int status, std::string title, std::string reason, const char *file = "", int line = 0);

    // One line ("title error: reason") unless multiLine asks for the long form
    // with the status and the place in the source.
    std::string info(bool multiLine = false) const;
};

// Status numbers carried by the layer's errors.
enum : int {
    PJ_SUCCESS = 0,
    PJ_EINVAL = 70004,
    PJ_EINVALIDOP = 70013,
    PJ_ETOOMANY = 70010,
    PJ_EBUSY = 70011,
    PJ_ENOTFOUND = 70006,
    PJSIP_EINVALIDURI = 171039,
    PJSIP_ESESSIONTERMINATED = 171047,
    PJMEDIA_EAUD_INVDEV = 420004,
    PJ_ERRNO_START_SYS = 120000,
    PJ_EEXISTS_ENDPOINT = 70015,
};

} // namespace pj

#define PJ_THROW_ERROR(status, title, reason) throw ::pj::Error((status), (title), (reason), __FILE__, __LINE__)
