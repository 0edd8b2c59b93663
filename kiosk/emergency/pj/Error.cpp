/*
 * Builds the layer's exception and turns it into text: a one-line summary, or a long form that
 * adds the status number and the source place it was thrown from.
 */
#include "Error.h"

#include <utility>

namespace pj {

Error::Error(int status_, std::string title_, std::string reason_, const char *file, int line)
    : status(status_), title(std::move(title_)), reason(std::move(reason_)),
      srcFile(file ? file : ""), srcLine(line)
{
}

std::string Error::info(bool multiLine) const
{
    // A success status gives this text, whatever the title and reason hold.
    if (status == PJ_SUCCESS)
        return "No error";
    if (!multiLine) {
        std::string out = title;
        if (!reason.empty())
            out += " error: " + reason;
        return out;
    }
    std::string out = title + " error: " + reason + "\n  status: " + std::to_string(status);
    if (!srcFile.empty())
        out += "\n  location: " + srcFile + ":" + std::to_string(srcLine);
    return out;
}

} // namespace pj
