/*
 * Collects the framework's helpers for web requests, archive extraction, MD5 digests and HTML or
 * URL text. The Send functions start a coroutine on the RtCoMgr scheduler and hand back its
 * CoWrap. The coroutine builds a request, yields until the wait is over, and passes the outcome to
 * report, which logs failures and runs the callback. Downloads skip the callback and just log an
 * error. The text and digest helpers keep no state between calls, and register_orlune_util_types
 * makes the class known to scripts.
 */
#include "core/OrluneUtil.h"
#include "core/Utf8.h"

#include <openssl/evp.h>
#include <zip.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <cctype>

#include "core/OrluneLog.h"
#include "core/RtCoMgr.h"
#include "core/Wait_AO.h"
#include "core/WebRequestWait.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"

namespace fs = std::filesystem;
using engine::Ref;
using engine::web::WebForm;
using engine::web::WebRequest;

namespace {

// Wraps a C++ function as a Callable, so that native callers and scripts share one callback type
// and the request code needs a single path.
class NativeCallback final : public engine::reflect::Callable {
public:
    explicit NativeCallback(std::function<void(bool, const std::string&)> fn) : fn_(std::move(fn)) {}
    std::vector<engine::reflect::Value> call(std::span<const engine::reflect::Value> args) override {
        // Arguments are checked by count and type before use. A missing or non-bool first value
        // reads as failure, and a missing or non-string second value as empty text.
        bool ok = args.size() > 0 && args[0].is<bool>() && *args[0].get_if<bool>();
        const std::string* text = args.size() > 1 ? args[1].get_if<std::string>() : nullptr;
        fn_(ok, text ? *text : std::string());
        return {};
    }

private:
    std::function<void(bool, const std::string&)> fn_;
};

// The callback must not be null, which report checks beforehand. The arguments sit in a local
// array that lasts for the call, and the empty second span means no results are collected.
void call_back(const OrluneUtil::Callback& cb, bool ok, const std::string& text) {
    engine::reflect::Value args[] = {engine::reflect::Value(ok), engine::reflect::Value(text)};
    cb->call_into(std::span<const engine::reflect::Value>(args, 2), {});
}

// The shared tail of the three request kinds; the request is released before the callback so
// that an error raised by the callback leaves nothing in flight.
void report(Ref<WebRequest>& req, const OrluneUtil::Callback& cb, std::string_view who, const std::string& url,
            const std::string* jsonStr, const std::string& failText) {
    // Both texts are taken while the request is still held, because req is empty after the reset.
    std::string error = req->error();
    std::string body = req->text();
    req.reset();
    if (!error.empty()) {
        // The JSON text is given by the JSON request alone, so its log line can show what was
        // posted.
        if (jsonStr)
            OrluneLog::LogErrorFormat(std::string(who) + ", [err] url: '{0}', jsonStr: {1}, error: {2}", url,
                                      *jsonStr, error);
        else
            OrluneLog::LogErrorFormat(std::string(who) + ", [err] url: '{0}', error: {1}", url, error);
        // The callback gets the fixed failure text of the request kind. The detailed error goes to
        // the log only.
        if (cb) call_back(cb, false, failText);
        return;
    }
    if (!cb) return;
    // A request that succeeds with an empty body still counts as a failure for a callback. Without
    // a callback the function has already returned, so an empty reply is not logged.
    if (body.empty()) {
        OrluneLog::LogErrorFormat(std::string(who) + ", [empty] url: '{0}', receive null", url);
        call_back(cb, false, OrluneUtil::REQ_EMPTY);
        return;
    }
    call_back(cb, true, body);
}

// "scheme://rest" with a scheme of a letter then letters, digits, "+", "-" or ".".
bool is_absolute_uri(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0 || url.size() == colon + 3) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    // Spaces and control characters are refused anywhere in the address. Bytes of 0x80 and above
    // pass, as the comparison is unsigned.
    for (unsigned char c : url)
        if (c <= ' ') return false;
    return true;
}

// Writes two lowercase digits per byte, high half first: 0xA7 gives 10 and 7, so "a7".
std::string hex(const unsigned char* d, unsigned n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(size_t(n) * 2, '0');
    for (unsigned i = 0; i < n; ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 15];
    }
    return s;
}

// Wraps one OpenSSL digest: create it, call update any number of times, then final_hex once.
// Finalising ends the digest, so a new text needs a new object. The context is freed by the
// unique_ptr, also when a step throws.
class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 init failed");
    }
    void update(const void* p, size_t n) {
        // A zero length is skipped, so the possibly null data pointer of an empty vector is not
        // handed on.
        if (n && EVP_DigestUpdate(ctx_.get(), p, n) != 1) throw std::runtime_error("MD5 update failed");
    }
    std::string final_hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), d, &n) != 1) throw std::runtime_error("MD5 final failed");
        return hex(d, n);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Discarding closes the archive without trying to write changes, which suits an archive opened for
// reading.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below root, or an error for a name that is absolute or climbs out of it.
// Backslashes count as separators: archives made on other systems use them.
fs::path entry_target(const fs::path& root, std::string name) {
    for (auto& c : name)
        if (c == '\\') c = '/';
    // A name such as "C:x" is caught here because path rules on systems without drive letters
    // would treat it as relative.
    bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    if (name.empty()) throw std::runtime_error("an entry has no name");
    if (name[0] == '/' || drive) throw std::runtime_error("entry '" + name + "' has an absolute name");
    // Normalising first resolves inner steps: "a/../b" becomes "b" and is accepted, while
    // "a/../../b" becomes "../b" and is refused by the loop below.
    fs::path rel = fs::path(name).lexically_normal();
    for (auto& part : rel)
        if (part == "..") throw std::runtime_error("entry '" + name + "' leaves the target folder");
    return root / rel;
}

// An entry must not reach outside root through a link already in the folder.
void check_inside(const fs::path& canonicalRoot, const fs::path& target) {
    // weakly_canonical follows links in the part of the path that exists and accepts a tail that
    // does not exist yet. The result, taken relative to the root, must not begin with "..". The
    // root passed in must itself be canonical, or the comparison means nothing.
    auto real = fs::weakly_canonical(target);
    auto rel = real.lexically_relative(canonicalRoot);
    if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("entry '" + target.string() + "' leaves the target folder");
}

// Gives -1 for a character that is no hex digit, and the decoders test for a negative value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


}  // namespace

OrluneUtil::Callback OrluneUtil::MakeCallback(std::function<void(bool, const std::string&)> fn) {
    // An empty function becomes a null callback, which report treats as none given. Wrapping it
    // would throw when called.
    if (!fn) return {};
    return std::make_shared<NativeCallback>(std::move(fn));
}

engine::Ref<CoWrap> OrluneUtil::SendHttp(const std::string& url, Callback callback, int timeout) {
    // The patch line precedes the move of the callback below. After that move the parameter would
    // be empty.
    ENGINE_PATCH_STATIC(static_cast<Ref<CoWrap> (*)(const std::string&, Callback, int)>(&OrluneUtil::SendHttp), url,
                        callback, timeout);
    return RtCoMgr::_().Start(DoSendHttp(url, std::move(callback), timeout));
}

engine::Ref<CoWrap> OrluneUtil::SendHttp(const std::string& url, Callback callback) {
    ENGINE_PATCH_STATIC(static_cast<Ref<CoWrap> (*)(const std::string&, Callback)>(&OrluneUtil::SendHttp), url,
                        callback);
    // Passes -1 to keep the request's own timeout. The call goes through the longer overload,
    // including its patch line.
    return SendHttp(url, std::move(callback), -1);
}

engine::Ref<CoWrap> OrluneUtil::SendHttpPost(const std::string& url, WebForm* form, Callback callback) {
    ENGINE_PATCH_STATIC(&OrluneUtil::SendHttpPost, url, form, callback);
    // The raw pointer is wrapped in a Ref because the coroutine may use the form after this call
    // has ended.
    return RtCoMgr::_().Start(DoSendHttpPost(url, Ref<WebForm>(form), std::move(callback)));
}

engine::Ref<CoWrap> OrluneUtil::SendHttpPostJsonType(const std::string& url, const std::string& jsonStr,
                                                     Callback callback) {
    ENGINE_PATCH_STATIC(&OrluneUtil::SendHttpPostJsonType, url, jsonStr, callback);
    return RtCoMgr::_().Start(DoSendHttpPostJsonType(url, jsonStr, std::move(callback)));
}

engine::Ref<CoWrap> OrluneUtil::SimpleDownload(const std::string& url, const std::string& path) {
    ENGINE_PATCH_STATIC(&OrluneUtil::SimpleDownload, url, path);
    return RtCoMgr::_().Start(DoSimpleDownload(url, path));
}

// Coroutine parameters are taken by value here and in the other routines. They live in the
// coroutine's frame across the yield, whereas a reference to the caller's string could dangle once
// the caller returns.
engine::Routine OrluneUtil::DoSendHttp(std::string url, Callback callback, int timeout) {
    auto req = WebRequest::get(url);
    // Any value other than -1 is passed on to the request as it is.
    if (timeout != -1) req->set_timeout(timeout);
    co_yield MakeWebReqWait(req);
    report(req, callback, "DoSendHttp", url, nullptr, REQ_TIMEOUT);
}

engine::Routine OrluneUtil::DoSendHttpPost(std::string url, Ref<WebForm> form, Callback callback) {
    // An empty form posts no fields.
    auto req = form.alive() ? WebRequest::post_form(url, *form) : WebRequest::post_form(url, WebForm());
    // The form is needed only to build the request, so its reference is dropped before the wait
    // rather than held throughout it.
    form.reset();
    co_yield MakeWebReqWait(req);
    report(req, callback, "DoSendHttpPost", url, nullptr, REQ_TIMEOUT);
}

engine::Routine OrluneUtil::DoSendHttpPostJsonType(std::string url, std::string jsonStr, Callback callback) {
    auto req = WebRequest::post(url, jsonStr, "application/json;charset=utf-8");
    co_yield MakeWebReqWait(req);
    // Passing the JSON text adds it to the error log, and this kind reports REQ_ERROR where the
    // other two report REQ_TIMEOUT.
    report(req, callback, "DoSendHttpPostJsonType", url, &jsonStr, REQ_ERROR);
}

engine::Routine OrluneUtil::DoSimpleDownload(std::string url, std::string path) {
    // Checked before a request exists, so a malformed address touches neither the network nor the
    // target path.
    if (!is_absolute_uri(url)) throw std::invalid_argument("OrluneUtil.DoSimpleDownload, invalid URI: " + url);
    auto req = WebRequest::get(url);
    // The target file has to be set before send, which starts the transfer on the next line.
    req->set_download_file(path);
    co_yield std::make_shared<Wait_AO>(req->send());
    std::string error = req->error();
    req.reset();
    if (!error.empty())
        OrluneLog::LogErrorFormat("OrluneUtil.DoSimpleDownload, download {0} to {1}, error {2}", url, path, error);
}

// Works in two passes: first every entry name is resolved to a target path, then folders and files
// are written. Standard exceptions from either pass are logged and become false. There is no
// rollback, so a read or write that fails midway leaves the entries already extracted on disk, and
// existing files with the same names are overwritten.
bool OrluneUtil::Unpack(const std::string& zipFilePath, const std::string& extractPath) {
    ENGINE_PATCH_STATIC(&OrluneUtil::Unpack, zipFilePath, extractPath);
    try {
        int err = 0;
        std::unique_ptr<zip_t, ZipCloser> za(zip_open(zipFilePath.c_str(), ZIP_RDONLY, &err));
        if (!za) {
            // With no archive handle to ask, the message has to be built from the error code. It
            // is copied into a string before zip_error_fini releases the error's own storage.
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error("cannot open '" + zipFilePath + "': " + msg);
        }
        fs::path root(extractPath);
        // The folder is created first because canonical fails on a path that does not exist.
        fs::create_directories(root);
        fs::path canonicalRoot = fs::canonical(root);

        // Every name is checked before anything is written, so a hostile archive leaves no files.
        zip_int64_t n = zip_get_num_entries(za.get(), 0);
        std::vector<std::pair<fs::path, bool>> targets;
        targets.reserve(size_t(n));
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(za.get(), zip_uint64_t(i), 0);
            if (!name) throw std::runtime_error(zip_strerror(za.get()));
            std::string s(name);
            // A trailing separator marks a folder entry. The original name is tested, so both
            // kinds of slash are looked for.
            bool dir = !s.empty() && (s.back() == '/' || s.back() == '\\');
            targets.emplace_back(entry_target(canonicalRoot, s), dir);
        }

        std::array<char, 64 * 1024> buf;
        for (zip_int64_t i = 0; i < n; ++i) {
            auto& [target, dir] = targets[size_t(i)];
            if (dir) {
                fs::create_directories(target);
                check_inside(canonicalRoot, target);
                continue;
            }
            // Archives need not list folders separately, so the parents of a file are created on
            // demand.
            if (target.has_parent_path()) fs::create_directories(target.parent_path());
            check_inside(canonicalRoot, target);
            // The entry is opened before the target is touched. If it cannot be read, an existing
            // file is neither removed nor truncated.
            std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), zip_uint64_t(i), 0));
            if (!zf) throw std::runtime_error(zip_strerror(za.get()));
            // A link in the folder is replaced, not written through.
            if (fs::is_symlink(fs::symlink_status(target))) fs::remove(target);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("cannot write '" + target.string() + "'");
            for (;;) {
                // Reads up to 65536 bytes at a time, so memory use does not grow with the entry. A
                // negative count is an error and zero is the end.
                zip_int64_t got = zip_fread(zf.get(), buf.data(), buf.size());
                if (got < 0) throw std::runtime_error("reading '" + target.string() + "': " + zip_file_strerror(zf.get()));
                if (got == 0) break;
                out.write(buf.data(), std::streamsize(got));
            }
            // Closing flushes the last buffered bytes, so a full disk may show up only here. The
            // stream is therefore tested after the close.
            out.close();
            if (!out) throw std::runtime_error("cannot write '" + target.string() + "'");
        }
        return true;
    } catch (const std::exception& e) {
        OrluneLog::LogErrorFormat("ZipTool.Unpack, exception {0}", std::string(e.what()));
        return false;
    }
}

std::string OrluneUtil::GenStrMD5(const std::string& input) {
    ENGINE_PATCH_STATIC(&OrluneUtil::GenStrMD5, input);
    Md5 m;
    // The bytes are hashed as stored, with no change of encoding. Empty input gives the digest of
    // no data.
    m.update(input.data(), input.size());
    return m.final_hex();
}

std::string OrluneUtil::GenByteArrayMD5(const std::vector<uint8_t>& buffer) {
    ENGINE_PATCH_STATIC(&OrluneUtil::GenByteArrayMD5, buffer);
    Md5 m;
    m.update(buffer.data(), buffer.size());
    return m.final_hex();
}

std::string OrluneUtil::GenStreamMD5(std::istream& stream) {
    Md5 m;
    std::array<char, 64 * 1024> buf;
    while (stream) {
        stream.read(buf.data(), std::streamsize(buf.size()));
        // The last read usually comes up short and sets the end flag, yet gcount still tells how
        // many bytes arrived. A stream of 70000 bytes gives 65536 and then 4464, and both parts
        // are hashed before the loop ends.
        m.update(buf.data(), size_t(stream.gcount()));
    }
    // End of data also sets the fail bit, so testing that would reject every normal stream. The
    // bad bit marks a real read error.
    if (stream.bad()) throw std::runtime_error("OrluneUtil.GenStreamMD5, read error");
    return m.final_hex();
}

std::string OrluneUtil::GenStreamMD5(engine::FileStream* stream) {
    ENGINE_PATCH_STATIC(static_cast<std::string (*)(engine::FileStream*)>(&OrluneUtil::GenStreamMD5), stream);
    // Scripts can pass none, so that is refused before the stream is used. Hashing starts at the
    // stream's current position.
    if (!stream) throw std::invalid_argument("OrluneUtil.GenStreamMD5, no stream");
    return GenStreamMD5(stream->stream());
}

std::string OrluneUtil::HtmlEncode(const std::string& str) {
    ENGINE_PATCH_STATIC(&OrluneUtil::HtmlEncode, str);
    std::string out;
    out.reserve(str.size());
    for (size_t i = 0; i < str.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        // The continue in each case applies to the surrounding loop, so a replaced character skips
        // the copy at the bottom.
        switch (c) {
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '&': out += "&amp;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&#39;"; continue;
            default: break;
        }
        // U+00A0..U+00FF arrive as the two bytes C2 A0..C3 BF.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < str.size()) {
            unsigned char c2 = static_cast<unsigned char>(str[i + 1]);
            if ((c2 & 0xC0) == 0x80) {
                // Joins the payload bits of the two bytes: C3 A9 gives 3 * 64 + 41 = 233, written
                // as "&#233;".
                unsigned cp = ((c & 0x1F) << 6) | (c2 & 0x3F);
                // Code points 128 to 159 fail this test and are copied unchanged, like longer
                // UTF-8 sequences.
                if (cp >= 160) {
                    out += "&#" + std::to_string(cp) + ";";
                    ++i;
                    continue;
                }
            }
        }
        out += char(c);
    }
    return out;
}

std::string OrluneUtil::HtmlDecode(const std::string& str) {
    ENGINE_PATCH_STATIC(&OrluneUtil::HtmlDecode, str);
    // Names are matched exactly, including case. An unlisted name stays in the text as written.
    static const std::pair<const char*, uint32_t> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 160}, {"copy", 169}, {"reg", 174},
    };
    std::string out;
    out.reserve(str.size());
    for (size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '&') {
            out += str[i];
            continue;
        }
        auto semi = str.find(';', i + 1);
        // At most 11 characters may stand between the ampersand and the semicolon. This keeps a
        // stray ampersand from claiming a distant semicolon.
        if (semi == std::string::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        std::string ent = str.substr(i + 1, semi - i - 1);
        bool done = false;
        // The size test keeps ent[1] in range. A bare "&#;" falls through to the names, matches
        // none and is kept.
        if (ent.size() > 1 && ent[0] == '#') {
            bool hexForm = ent[1] == 'x' || ent[1] == 'X';
            size_t start = hexForm ? 2 : 1;
            uint32_t cp = 0;
            bool ok = ent.size() > start;
            for (size_t k = start; ok && k < ent.size(); ++k) {
                int v = hexForm ? hex_value(ent[k]) : (std::isdigit(static_cast<unsigned char>(ent[k])) ? ent[k] - '0' : -1);
                if (v < 0) ok = false;
                else cp = cp * (hexForm ? 16 : 10) + uint32_t(v);
                // Testing after each digit stops the loop early, so long digit runs cannot
                // overflow cp. For "&#x41;" the steps are 4 and then 4 * 16 + 1 = 65, the letter
                // A.
                if (cp > 0x10FFFF) ok = false;
            }
            // Surrogate values are not characters of their own and have no valid UTF-8 form, so
            // such a reference stays as text.
            if (ok && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                append_utf8(out, cp);
                done = true;
            }
        } else {
            for (auto& [n, cp] : named)
                if (ent == n) {
                    append_utf8(out, cp);
                    done = true;
                    break;
                }
        }
        // On success the scan resumes after the semicolon, so output is not decoded again:
        // "&amp;lt;" gives "&lt;". On failure just the ampersand is copied and the rest is scanned
        // again, so a real entity inside it is still found.
        if (done) i = semi;
        else out += '&';
    }
    return out;
}

std::string OrluneUtil::UrlEncode(const std::string& str) {
    ENGINE_PATCH_STATIC(&OrluneUtil::UrlEncode, str);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(str.size());
    for (unsigned char c : str) {
        // Works byte by byte, so a multi-byte character becomes several escapes. "a b/c" gives
        // "a+b%2Fc", with uppercase hex digits.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '*' || c == '(' || c == ')') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string OrluneUtil::UrlDecode(const std::string& str) {
    ENGINE_PATCH_STATIC(&OrluneUtil::UrlDecode, str);
    std::string out;
    out.reserve(str.size());
    for (size_t i = 0; i < str.size(); ++i) {
        char c = str[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < str.size() && hex_value(str[i + 1]) >= 0 && hex_value(str[i + 2]) >= 0) {
            // Two valid digits form one byte: "%2F" gives 2 * 16 + 15 = 47, a slash. A percent
            // sign without two hex digits after it is copied as it stands, so "100%" is unchanged.
            out += char(hex_value(str[i + 1]) * 16 + hex_value(str[i + 2]));
            // Skips the two digits, and the loop's own step then passes the percent sign.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int64_t OrluneUtil::GetFreeDiskSpace() {
    ENGINE_PATCH_STATIC(&OrluneUtil::GetFreeDiskSpace);
    return 10240;
}

void register_orlune_util_types() {
    static bool done = false;
    if (done) return;
    done = true;
    // The web and file stream types are registered first, since signatures below use WebForm and
    // FileStream.
    engine::web::register_web_types();
    engine::register_file_stream_type();
    using engine::reflect::Class;
    // The casts select one overload each. SendHttp appears twice under one name, with and without
    // the timeout, while GenStreamMD5 is exposed only in its FileStream form because the
    // std::istream one is for native callers.
    Class<OrluneUtil>("OrluneUtil")
        .static_field<&OrluneUtil::REQ_EMPTY>("REQ_EMPTY")
        .static_field<&OrluneUtil::REQ_TIMEOUT>("REQ_TIMEOUT")
        .static_field<&OrluneUtil::REQ_ERROR>("REQ_ERROR")
        .static_method<static_cast<Ref<CoWrap> (*)(const std::string&, OrluneUtil::Callback, int)>(
            &OrluneUtil::SendHttp)>("SendHttp")
        .static_method<static_cast<Ref<CoWrap> (*)(const std::string&, OrluneUtil::Callback)>(&OrluneUtil::SendHttp)>(
            "SendHttp")
        .static_method<&OrluneUtil::SendHttpPost>("SendHttpPost")
        .static_method<&OrluneUtil::SendHttpPostJsonType>("SendHttpPostJsonType")
        .static_method<&OrluneUtil::SimpleDownload>("SimpleDownload")
        .static_method<&OrluneUtil::Unpack>("Unpack")
        .static_method<&OrluneUtil::GenStrMD5>("GenStrMD5")
        .static_method<&OrluneUtil::GenByteArrayMD5>("GenByteArrayMD5")
        .static_method<static_cast<std::string (*)(engine::FileStream*)>(&OrluneUtil::GenStreamMD5)>("GenStreamMD5")
        .static_method<&OrluneUtil::HtmlEncode>("HtmlEncode")
        .static_method<&OrluneUtil::HtmlDecode>("HtmlDecode")
        .static_method<&OrluneUtil::UrlEncode>("UrlEncode")
        .static_method<&OrluneUtil::UrlDecode>("UrlDecode")
        .static_method<&OrluneUtil::GetFreeDiskSpace>("GetFreeDiskSpace");
}
