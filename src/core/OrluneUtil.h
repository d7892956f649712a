#pragma once
// HTTP, download, unzip and MD5 helpers. The request helpers run as routines of RtCoMgr::_(), so
// their callbacks run on the main thread inside the scheduler's step.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "core/CoWrap.h"
#include "engine/io/file_stream.h"
#include "engine/reflect/value.h"
#include "engine/web/web_request.h"

class OrluneUtil {
public:
    // Called with (success, body or one of the REQ_ texts); a script function value so that
    // filled patch slots can pass it on.
    using Callback = engine::reflect::Function;
    // Wraps a native function as a callback.
    static Callback MakeCallback(std::function<void(bool, const std::string&)> fn);

    static inline std::string REQ_EMPTY = "Empty";
    static inline std::string REQ_TIMEOUT = "TimeOut";
    static inline std::string REQ_ERROR = "Error";

    // timeout in seconds; -1: the request has no time-out of its own.
    static engine::Ref<CoWrap> SendHttp(const std::string& url, Callback callback, int timeout);
    static engine::Ref<CoWrap> SendHttp(const std::string& url, Callback callback);
    static engine::Ref<CoWrap> SendHttpPost(const std::string& url, engine::web::WebForm* form, Callback callback);
    static engine::Ref<CoWrap> SendHttpPostJsonType(const std::string& url, const std::string& jsonStr,
                                                    Callback callback);
    // An invalid URL throws to the caller; a failed download is only logged.
    static engine::Ref<CoWrap> SimpleDownload(const std::string& url, const std::string& path);

    static engine::Routine DoSendHttp(std::string url, Callback callback, int timeout);
    static engine::Routine DoSendHttpPost(std::string url, engine::Ref<engine::web::WebForm> form, Callback callback);
    static engine::Routine DoSendHttpPostJsonType(std::string url, std::string jsonStr, Callback callback);
    static engine::Routine DoSimpleDownload(std::string url, std::string path);

    // False (and a log line) for a missing or damaged archive, an I/O error, or an entry whose
    // name is absolute or leaves extractPath; in the last case nothing is written.
    static bool Unpack(const std::string& zipFilePath, const std::string& extractPath);

    // 32 lower-case hexadecimal digits.
    static std::string GenStrMD5(const std::string& input);
    static std::string GenByteArrayMD5(const std::vector<uint8_t>& buffer);
    // Reads from the current position to the end; the stream is left there, not closed.
    static std::string GenStreamMD5(std::istream& stream);
    // The scripts' form: from the stream's position to its end, leaving it there.
    static std::string GenStreamMD5(engine::FileStream* stream);

    static std::string HtmlEncode(const std::string& str);
    static std::string HtmlDecode(const std::string& str);
    static std::string UrlEncode(const std::string& str);
    static std::string UrlDecode(const std::string& str);

    // Fixed, in MiB: no query of the device.
    static int64_t GetFreeDiskSpace();
};

void register_orlune_util_types();
