/*
 * Constructors of the stack's parameter types; with true, the boolean ones replace the header's
 * all-zero media counts with one audio stream.
 */
#include "Types.h"

namespace pj {

AuthCredInfo::AuthCredInfo(const std::string &scheme_, const std::string &realm_,
                           const std::string &userName, int dataType_, const std::string &data_)
    : scheme(scheme_), realm(realm_), username(userName), dataType(dataType_), data(data_)
{
}

CallSetting::CallSetting(bool useDefaultValues)
{
    // With false, audioCount stays at the header's 0.
    if (useDefaultValues)
        audioCount = 1;
}

CallOpParam::CallOpParam(bool useDefaultCallSetting) : opt(useDefaultCallSetting)
{
}

} // namespace pj
