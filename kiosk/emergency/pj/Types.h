/*
 * Plain structs with in-class defaults, so a default-built value is complete. Settings flow in:
 * EpConfig gathers the agent, log and media settings, and AccountConfig gathers the identity,
 * registration and credentials. Info structs and callback parameters flow out as reports. The
 * enums carry fixed numbers, so their order can be compared.
 */
#pragma once
// Settings, parameters and reports of the SIP stack layer, with the names and
// default values of the stack's object API that the emergency line is written
// on. Only what the emergency line uses is here.

#include <string>
#include <vector>

namespace pj {

enum pjsip_transport_type_e { PJSIP_TRANSPORT_UNSPECIFIED = 0, PJSIP_TRANSPORT_UDP = 1 };

// States of an INVITE session, in the order a call passes them.
enum pjsip_inv_state {
    PJSIP_INV_STATE_NULL = 0,
    PJSIP_INV_STATE_CALLING = 1,
    PJSIP_INV_STATE_INCOMING = 2,
    PJSIP_INV_STATE_EARLY = 3,
    PJSIP_INV_STATE_CONNECTING = 4,
    PJSIP_INV_STATE_CONFIRMED = 5,
    PJSIP_INV_STATE_DISCONNECTED = 6,
};

enum pjmedia_type { PJMEDIA_TYPE_NONE = 0, PJMEDIA_TYPE_AUDIO = 1, PJMEDIA_TYPE_VIDEO = 2 };

enum pjsua_call_media_status {
    PJSUA_CALL_MEDIA_NONE = 0,
    PJSUA_CALL_MEDIA_ACTIVE = 1,
    PJSUA_CALL_MEDIA_LOCAL_HOLD = 2,
    PJSUA_CALL_MEDIA_REMOTE_HOLD = 3,
    PJSUA_CALL_MEDIA_ERROR = 4,
};

// A SIP response code held as a plain int, such as 200 or 486; 0 is its default in the structs
// below.
typedef int pjsip_status_code;
typedef int TransportId;

struct UaConfig
{
    unsigned maxCalls = 4;
    unsigned threadCnt = 1;
    bool mainThreadOnly = false;
    std::string userAgent;
};

struct LogConfig
{
    unsigned level = 5;
};

struct MediaConfig
{
};

struct EpConfig
{
    UaConfig uaConfig;
    LogConfig logConfig;
    MediaConfig medConfig;
};

struct TransportConfig
{
    unsigned port = 0;
};

struct AuthCredInfo
{
    std::string scheme;
    std::string realm;
    std::string username;
    // Only dataType 0 is named here, and the emergency line's credentials keep that default.
    int dataType = 0; // 0: data is the plain password
    std::string data;

    // Lets vectors and aggregates build credentials without arguments; dataType then stays 0, and
    // the strings stay empty.
    AuthCredInfo() = default;
    AuthCredInfo(const std::string &scheme, const std::string &realm, const std::string &userName,
                 int dataType, const std::string &data);
};

struct AccountRegConfig
{
    std::string registrarUri;
    bool registerOnAdd = true;
    // Registration expiry in seconds: 300 is five minutes.
    unsigned timeoutSec = 300;
};

struct AccountSipConfig
{
    std::vector<AuthCredInfo> authCreds;
};

struct AccountConfig
{
    std::string idUri;
    AccountRegConfig regConfig;
    AccountSipConfig sipConfig;
};

struct AccountInfo
{
    int id = -1;
    std::string uri;
    bool regIsConfigured = false;
    bool regIsActive = false;
    int regExpiresSec = 0;
    pjsip_status_code regStatus = 0;
    std::string regStatusText;
    int regLastErr = 0;
};

struct OnRegStateParam
{
    int status = 0;
    pjsip_status_code code = 0;
    std::string reason;
    int expiration = 0;
};

struct OnIncomingCallParam
{
    int callId = -1;
};

struct CallSetting
{
    unsigned flag = 0;
    unsigned audioCount = 0;
    unsigned videoCount = 0;

    // Explicit, so a bool never turns into a CallSetting by itself; false leaves every count at 0,
    // and true sets audioCount to 1 (Types.cpp).
    explicit CallSetting(bool useDefaultValues = false);
};

struct CallOpParam
{
    CallSetting opt;
    pjsip_status_code statusCode = 0;
    std::string reason;
    unsigned options = 0;

    // The flag is passed straight to opt: CallOpParam(true) carries audioCount 1 and leaves
    // videoCount at 0.
    explicit CallOpParam(bool useDefaultCallSetting = false);
};

struct CallMediaInfo
{
    unsigned index = 0;
    pjmedia_type type = PJMEDIA_TYPE_NONE;
    pjsua_call_media_status status = PJSUA_CALL_MEDIA_NONE;
};

struct CallInfo
{
    int id = -1;
    std::string localUri;
    std::string remoteUri;
    // Follows pjsip_inv_state's order, so DISCONNECTED (6) is the last value a call reaches.
    pjsip_inv_state state = PJSIP_INV_STATE_NULL;
    std::string stateText;
    pjsip_status_code lastStatusCode = 0;
    std::string lastReason;
    std::vector<CallMediaInfo> media;
};

struct OnCallStateParam
{
};

struct OnCallMediaStateParam
{
};

} // namespace pj
