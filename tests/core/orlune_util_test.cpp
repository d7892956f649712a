/*
 * Drives OrluneUtil's HTTP, download, digest, text and archive helpers against real resources: a
 * local server, temporary folders, a Lua state and zip files. A request starts inside the call and
 * then advances with the frames, so the HTTP tests start it, pump frames until the scheduler drops
 * it or its callback has run, and then check the reply and the log. The reply texts and the
 * scheduler are shared by the whole process, so a test that changes a text puts it back and the
 * fixture stops leftover coroutines. The digest, text and unpack helpers return their results
 * directly and need no frames.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cdn_server.h"
#include "core/CoreTypes.h"
#include "core/OrluneUtil.h"
#include "core/RtCoMgr.h"
#include "engine/lua/lua_env.h"
#include "support/app_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// An error line that starts with prefix and goes on after it (the error text).
bool logged_with(const engine::LogCapture& log, const std::string& prefix) {
    for (auto& l : log.lines())
        if (l.level == engine::LogLevel::error && l.text.size() > prefix.size() && l.text.starts_with(prefix)) return true;
    return false;
}

// Filled by the callback from into(). The call count separates a request that has not answered
// from one that answered with false and no text, and it exposes a second callback.
struct Reply {
    int calls = 0;
    bool ok = false;
    std::string text;
};

// A real application, a local CDN server and the class-wide scheduler stepped once per frame.
class OrluneUtilTest : public testing_support::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The base set-up runs first, then the served files are written before the server starts.
        // A failed start is a fatal failure here, so the test body is skipped.
        files.write("hello.txt", "hello body");
        files.write("empty.txt", "");
        cdn::Options o;
        o.primary_root = files.path();
        server.emplace(o);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        // Coroutines stop first: their callbacks refer to Reply objects that were locals of the
        // finished test body, so one more frame with a live request could write to dead memory.
        RtCoMgr::_().StopAll();
        server.reset();
        AppTest::TearDown();
    }
    std::string url(const std::string& path) const { return server->base_url() + path; }
    // One frame; the class-wide scheduler lost its "[RtCo]" object if an earlier test's world made it.
    void frame() {
        step();
        if (!world().find(RtCoMgr::ObjectName)) RtCoMgr::_().UpdateCo();
    }
    // Frames until done() holds, with short real-time pauses so transfers can end; false on time-out.
    template <class F>
    bool frames_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the first frame, so one that already holds costs no
        // frame. The deadline is checked between frames, which means one slow frame can overrun
        // it.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frame();
        }
        return true;
    }
    OrluneUtil::Callback into(Reply& r) {
        // The Reply is captured by reference, so it must outlive the request or the request must
        // be stopped first.
        return OrluneUtil::MakeCallback([&r](bool ok, const std::string& text) {
            ++r.calls;
            r.ok = ok;
            r.text = text;
        });
    }
    // The caller's Ref keeps the handle valid, so asking about a coroutine that has already ended
    // is fine.
    bool running(const engine::Ref<CoWrap>& co) { return RtCoMgr::_().Contains(co.get()); }

    testing_support::TempDir files;
    std::optional<cdn::Server> server;
};

TEST_F(OrluneUtilTest, GetReportsBodyEmptyAndErrors) {
    server->set_fault("/cdn/empty.txt", cdn::Fault::empty());
    server->set_fault("/cdn/broken", cdn::Fault::http_status(500));
    struct Case {
        std::string path;
        bool ok;
        std::string text;
        std::string logged;  // empty: no error line
    } cases[] = {
        {"/cdn/hello.txt", true, "hello body", ""},
        {"/cdn/empty.txt", false, "Empty", "DoSendHttp, [empty] url: '" + url("/cdn/empty.txt") + "', receive null"},
        {"/cdn/missing.txt", false, "TimeOut", "DoSendHttp, [err] url: '" + url("/cdn/missing.txt") + "', error: "},
        {"/cdn/broken", false, "TimeOut", "DoSendHttp, [err] url: '" + url("/cdn/broken") + "', error: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        Reply r;
        auto co = OrluneUtil::SendHttp(url(c.path), into(r));
        ASSERT_TRUE(co.alive());
        ASSERT_TRUE(frames_until([&] { return !running(co); }));
        // One more frame after the coroutine ended gives a wrongly repeated callback the chance to
        // raise the count above 1.
        frame();
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.text, c.text);
        // The empty-body row gives its complete log line, while the error rows stop at "error: "
        // because the text after it comes from the transfer. Either form of match is accepted.
        if (c.logged.empty())
            EXPECT_EQ(log.count(engine::LogLevel::error), 0u);
        else
            EXPECT_TRUE((log.contains(engine::LogLevel::error, c.logged) || logged_with(log, c.logged)));
    }
    // Without a callback an empty body is not logged, an error still is.
    log.clear();
    auto quiet = OrluneUtil::SendHttp(url("/cdn/empty.txt"), nullptr);
    auto loud = OrluneUtil::SendHttp(url("/cdn/missing.txt"), nullptr);
    ASSERT_TRUE(frames_until([&] { return !running(quiet) && !running(loud); }));
    // Two requests ran but one error line is expected, which shows that the empty body stayed
    // silent.
    EXPECT_EQ(log.count(engine::LogLevel::error), 1u);
    EXPECT_TRUE(logged_with(log, "DoSendHttp, [err] url: '" + url("/cdn/missing.txt") + "', error: "));
}

TEST_F(OrluneUtilTest, GetTimeOutAndTextsReadAtCallbackTime) {
    // The 4000 ms delay is longer than the 3500 ms bound checked below, so a callback within that
    // bound comes from the request's own limit, not from the server's answer.
    server->set_fault("/cdn/hello.txt", cdn::Fault::delayed(std::chrono::milliseconds(4000)));
    Reply r;
    auto started = std::chrono::steady_clock::now();
    auto co = OrluneUtil::SendHttp(url("/cdn/hello.txt"), into(r), 1);
    // Changed after the request has started, so finding this text in the reply proves that it is
    // looked up when the callback runs and not copied at the start.
    OrluneUtil::REQ_TIMEOUT = "late text";
    bool ended = frames_until([&] { return r.calls > 0; });
    // Restored before the assertion, because a failed ASSERT leaves the test at once and the
    // changed text would reach later tests.
    OrluneUtil::REQ_TIMEOUT = "TimeOut";
    ASSERT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "late text");
    EXPECT_FALSE(running(co));
}

TEST_F(OrluneUtilTest, PostsSendTheirBodiesAndFailTheirOwnWay) {
    auto form = engine::make_object<engine::web::WebForm>();
    form->add_field("a", "1");
    form->add_field("b", "x y");
    Reply formReply, jsonReply;
    const std::string json = R"({"名":"v"})";
    auto f = OrluneUtil::SendHttpPost(url("/echo"), form.get(), into(formReply));
    auto j = OrluneUtil::SendHttpPostJsonType(url("/echo"), json, into(jsonReply));
    ASSERT_TRUE(frames_until([&] { return formReply.calls && jsonReply.calls; }));
    EXPECT_TRUE(formReply.ok);
    // The echo reply is the content type, a line break and the body. In the form body the space in
    // "x y" is sent as a plus sign.
    EXPECT_EQ(formReply.text, "application/x-www-form-urlencoded\na=1&b=x+y");
    EXPECT_TRUE(jsonReply.ok);
    EXPECT_EQ(jsonReply.text, "application/json;charset=utf-8\n" + json);

    server->set_fault("/echo", cdn::Fault::http_status(500));
    log.clear();
    Reply formErr, jsonErr;
    // The returned handles are dropped at once and the replies must still arrive, so a caller need
    // not keep one for its request to finish.
    OrluneUtil::SendHttpPost(url("/echo"), form.get(), into(formErr));
    OrluneUtil::SendHttpPostJsonType(url("/echo"), json, into(jsonErr));
    ASSERT_TRUE(frames_until([&] { return formErr.calls && jsonErr.calls; }));
    // The same status 500 is reported as "TimeOut" by the form post but as "Error" by the JSON
    // post. Callers that compare these texts depend on the difference.
    EXPECT_EQ(std::make_pair(formErr.ok, formErr.text), std::make_pair(false, std::string("TimeOut")));
    EXPECT_EQ(std::make_pair(jsonErr.ok, jsonErr.text), std::make_pair(false, std::string("Error")));
    EXPECT_TRUE(logged_with(log, "DoSendHttpPost, [err] url: '" + url("/echo") + "', error: "));
    EXPECT_TRUE(logged_with(log,
                             "DoSendHttpPostJsonType, [err] url: '" + url("/echo") + "', jsonStr: " + json + ", error: "));

    server->set_fault("/echo", cdn::Fault::empty());
    Reply jsonEmpty;
    OrluneUtil::SendHttpPostJsonType(url("/echo"), json, into(jsonEmpty));
    ASSERT_TRUE(frames_until([&] { return jsonEmpty.calls > 0; }));
    EXPECT_EQ(jsonEmpty.text, "Empty");
    EXPECT_TRUE(log.contains(engine::LogLevel::error, "DoSendHttpPostJsonType, [empty] url: '" + url("/echo") + "', receive null"));
}

TEST_F(OrluneUtilTest, StoppedRequestsNeverCallBack) {
    // The 300 ms delay keeps both replies pending while the requests are stopped.
    server->set_fault("/cdn/hello.txt", cdn::Fault::delayed(std::chrono::milliseconds(300)));
    Reply byHandle, byStopAll;
    auto a = OrluneUtil::SendHttp(url("/cdn/hello.txt"), into(byHandle));
    auto b = OrluneUtil::SendHttp(url("/cdn/hello.txt"), into(byStopAll));
    // The first step sent the request inside the call.
    ASSERT_TRUE(frames_until([&] { return server->request_count("/cdn/hello.txt") == 2; }));
    // One request ends through its handle and the other through StopAll, so both ways of stopping
    // are covered.
    RtCoMgr::_().Stop(a);
    RtCoMgr::_().StopAll();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // Frames go on for 600 ms, twice the server's delay, so a reply that still got through would
    // have time to call back. The result is ignored because the wait itself is the purpose.
    frames_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(byHandle.calls, 0);
    EXPECT_EQ(byStopAll.calls, 0);
}

TEST_F(OrluneUtilTest, SimpleDownloadWritesTheFileAndOnlyLogsFailures) {
    // The old content has 26 characters and the download 10, so a file overwritten without being
    // cut short would keep a visible tail.
    auto target = data.write("dl/out.bin", "old content that is longer");
    auto co = OrluneUtil::SimpleDownload(url("/cdn/hello.txt"), target.string());
    // A download takes no callback, so leaving the scheduler is the only sign of its end.
    ASSERT_TRUE(frames_until([&] { return !running(co); }));
    EXPECT_EQ(read_file(target), "hello body");

    log.clear();
    auto missing = url("/cdn/missing.txt");
    auto failed = OrluneUtil::SimpleDownload(missing, (data.path() / "dl/none.bin").string());
    ASSERT_TRUE(frames_until([&] { return !running(failed); }));
    EXPECT_TRUE(logged_with(log, "OrluneUtil.DoSimpleDownload, download " + missing + " to " +
                                                          (data.path() / "dl/none.bin").string() + ", error "));
    // An invalid address fails in the first step, which runs inside the call.
    EXPECT_THROW(OrluneUtil::SimpleDownload("not a uri", target.string()), std::invalid_argument);
    // The rejected address names the same target, whose earlier content must survive.
    EXPECT_EQ(read_file(target), "hello body");
}

TEST_F(OrluneUtilTest, ScriptsCallWithTwoArgumentsReadTextsAndPatch) {
    register_core_types();
    engine::lua::LuaEnv env;
    // The result goes into a Lua global because each run() is a chunk of its own, and a local
    // would be gone when the later polls read it.
    env.run("got = nil; CS.OrluneUtil.SendHttp('" + url("/cdn/hello.txt") + "', function(ok, t) got = tostring(ok) .. ':' .. t end)");
    auto got = [&] {
        // Until the callback runs the global is nil, which arrives as an empty Value and keeps the
        // frame loop going.
        auto r = env.run("return got");
        return r.empty() ? engine::reflect::Value() : r[0].value();
    };
    ASSERT_TRUE(frames_until([&] { return !got().is_none(); }));
    EXPECT_EQ(*got().get_if<std::string>(), "true:hello body");

    auto r = env.run("CS.OrluneUtil.REQ_EMPTY = 'nothing'; return CS.OrluneUtil.REQ_EMPTY, CS.OrluneUtil.GetFreeDiskSpace(), CS.OrluneUtil.GenStrMD5('abc')");
    // The script's assignment changes the C++ static itself, so it is set back on the next line
    // for later tests.
    EXPECT_EQ(OrluneUtil::REQ_EMPTY, "nothing");
    OrluneUtil::REQ_EMPTY = "Empty";
    EXPECT_EQ(*r[1].value().get_if<int64_t>(), 10240);
    EXPECT_EQ(*r[2].value().get_if<std::string>(), "900150983cd24fb0d6963f7d28e17f72");

    // A patch takes effect for calls from C++ too, and passing nil brings the native body back: "a
    // b" gives "patched a b" first and "a+b" afterwards.
    env.run("CS.Patch('OrluneUtil', 'UrlEncode', function(s) return 'patched ' .. s end)");
    EXPECT_EQ(OrluneUtil::UrlEncode("a b"), "patched a b");
    env.run("CS.Patch('OrluneUtil', 'UrlEncode', nil)");
    EXPECT_EQ(OrluneUtil::UrlEncode("a b"), "a+b");
}

TEST(OrluneUtilDigest, Md5OfTextsBytesAndStreams) {
    EXPECT_EQ(OrluneUtil::GenStrMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(OrluneUtil::GenStrMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(OrluneUtil::GenStrMD5("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
    // The zero in the middle shows that the length of the array counts, not a terminator, and 0xff
    // covers a byte beyond ASCII.
    EXPECT_EQ(OrluneUtil::GenByteArrayMD5({'a', 0, 'b', 0xff}), "0dd4df5b5be53b9566c53387ec9a7bac");

    std::istringstream mid("0123456789");
    // Reading begins at the current position, so the digest covers "3456789" and leaves the stream
    // at its end.
    mid.seekg(3);
    EXPECT_EQ(OrluneUtil::GenStreamMD5(mid), "b2130cc690a15a0ed214904cfa7460d0");
    EXPECT_TRUE(mid.eof());
    // Longer than one read chunk.
    std::vector<uint8_t> big(200 * 1024 + 7);
    // Values wrap at 256: index 9 gives 286, stored as 30. The 7 extra bytes make the length
    // 204807, which is no multiple of 1024.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31 + 7);
    std::istringstream whole(std::string(big.begin(), big.end()));
    EXPECT_EQ(OrluneUtil::GenStreamMD5(whole), OrluneUtil::GenByteArrayMD5(big));
}

TEST(OrluneUtilDigest, ScriptsDigestAFileStreamFromItsPosition) {
    register_core_types();
    testing_support::TempDir dir;
    auto path = dir.write("ten.bin", "0123456789").string();
    engine::lua::LuaEnv env;
    // The script returns a function so that the path is passed as an argument and needs no quoting
    // in Lua source. It saves the position before rewinding to 0, otherwise the end position could
    // not be checked.
    auto fn = env.run("return function(path) local s = CS.FileStream(path) s.Position = 3 "
                      "local md5 = CS.OrluneUtil.GenStreamMD5(s) local at = s.Position s.Position = 0 "
                      "return md5, at, CS.OrluneUtil.GenStreamMD5(s), s.Length end")[0];
    auto* L = env.state();
    fn.push(L);
    lua_pushstring(L, path.c_str());
    // One argument goes in and four results come back, so the first digest is at -4 and the length
    // at -1. On failure the top of the stack is the error message instead.
    ASSERT_EQ(lua_pcall(L, 1, 4, 0), LUA_OK) << lua_tostring(L, -1);
    // The rest of the stream only, which is left at its end.
    EXPECT_STREQ(lua_tostring(L, -4), "b2130cc690a15a0ed214904cfa7460d0");
    EXPECT_EQ(lua_tointeger(L, -3), 10);
    EXPECT_STREQ(lua_tostring(L, -2), OrluneUtil::GenStrMD5("0123456789").c_str());
    EXPECT_EQ(lua_tointeger(L, -1), 10);
    // Removes the four results so that the following runs start with a clear stack.
    lua_settop(L, 0);
    EXPECT_ANY_THROW(env.run("CS.OrluneUtil.GenStreamMD5(nil)"));
    EXPECT_ANY_THROW(env.run("CS.FileStream('" + (dir.path() / "none").string() + "')"));
}

TEST(OrluneUtilText, HtmlAndUrlForms) {
    struct Case {
        std::string plain, html, url;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a%3Cb%3E%26%22c%27"},
        {"é ÿ\u00a0", "&#233; &#255;&#160;", "%C3%A9+%C3%BF%C2%A0"},
        {"中-_.!*()~", "中-_.!*()~", "%E4%B8%AD-_.!*()%7E"},
        {"", "", ""},
    };
    // Both directions are checked for each row. In HTML é, ÿ and the no-break space become decimal
    // references while 中 stays as it is; in URLs each UTF-8 byte is escaped, so 中 becomes
    // %E4%B8%AD, and a space becomes a plus.
    for (auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(OrluneUtil::HtmlEncode(c.plain), c.html);
        EXPECT_EQ(OrluneUtil::HtmlDecode(c.html), c.plain);
        EXPECT_EQ(OrluneUtil::UrlEncode(c.plain), c.url);
        EXPECT_EQ(OrluneUtil::UrlDecode(c.url), c.plain);
    }
    // Forms that the encoder does not produce: hexadecimal 0x41 is 65, the letter A, and named
    // references are read too. Unknown or unfinished references stay as written.
    EXPECT_EQ(OrluneUtil::HtmlDecode("&#x41;&apos;&nbsp;&bogus; & &#;"), "A'\u00a0&bogus; & &#;");
    // Lower-case hex digits are accepted, while "%zz" and the cut-off "%4" pass through unchanged.
    EXPECT_EQ(OrluneUtil::UrlDecode("%e4%b8%ad%zz%4"), "中%zz%4");
}

// Archives written by libzip in a temporary folder.
class UnpackTest : public testing_support::AppTest {
protected:
    fs::path make_zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        auto p = data.path() / name;
        int err = 0;
        // Truncation matters where a test builds the same archive name repeatedly: without it,
        // entries from the previous round would remain.
        zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        for (auto& [n, body] : entries) {
            // A name ending in a slash becomes a directory entry, and its body is ignored.
            if (!n.empty() && n.back() == '/') {
                EXPECT_GE(zip_dir_add(z, n.c_str(), ZIP_FL_ENC_UTF_8), 0);
                continue;
            }
            // libzip reads a buffer source when the archive is closed, not when the entry is
            // added, so the body is copied to the heap and stays in kept. The final 0 tells libzip
            // not to free the data. Holding pointers keeps the buffers in place when the vector
            // grows.
            auto* keep = new std::string(body);
            zip_source_t* s = zip_source_buffer(z, keep->data(), keep->size(), 0);
            kept.emplace_back(keep);
            EXPECT_GE(zip_file_add(z, n.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << n;
        }
        // The archive is written to disk here, so a problem with an entry may surface only at this
        // call.
        EXPECT_EQ(zip_close(z), 0);
        return p;
    }
    std::vector<std::unique_ptr<std::string>> kept;
    testing_support::TempDir out;
};

TEST_F(UnpackTest, ExtractsAndReplacesExistingFiles) {
    out.write("a.txt", "old and longer");
    // The explicit length 3 keeps the zero byte, which a plain literal would end at. No entry is
    // given for "sub/deep", so its folders must be made on demand.
    auto zip = make_zip("ok.zip", {{"a.txt", "new"}, {"dir/", ""}, {"sub/deep/b.bin", std::string("x\0y", 3)}});
    EXPECT_TRUE(OrluneUtil::Unpack(zip.string(), out.path().string()));
    EXPECT_EQ(read_file(out.path() / "a.txt"), "new");
    EXPECT_TRUE(fs::is_directory(out.path() / "dir"));
    EXPECT_EQ(read_file(out.path() / "sub/deep/b.bin"), std::string("x\0y", 3));
    EXPECT_EQ(log.count(engine::LogLevel::error), 0u);
}

TEST_F(UnpackTest, MissingOrDamagedArchivesFail) {
    // Starts with the signature of a zip entry but lacks the central directory that an archive
    // needs.
    auto damaged = data.write("bad.zip", "PK\x03\x04 this is not an archive");
    for (auto& p : {(data.path() / "none.zip").string(), damaged.string()}) {
        SCOPED_TRACE(p);
        log.clear();
        EXPECT_FALSE(OrluneUtil::Unpack(p, out.path().string()));
        EXPECT_TRUE(logged_with(log, "ZipTool.Unpack, exception "));
    }
}

TEST_F(UnpackTest, EntriesLeavingTheFolderAreRejectedBeforeAnythingIsWritten) {
    // Covers a parent step, an absolute path, a climb after a descent, a backslash and a drive
    // letter. In "a/../../evil.txt" the first step up undoes "a" and the second leaves the folder.
    for (const std::string evil : {"../evil.txt", "/tmp/evil_abs.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt"}) {
        SCOPED_TRACE(evil);
        log.clear();
        auto zip = make_zip("evil.zip", {{"good.txt", "fine"}, {evil, "bad"}});
        EXPECT_FALSE(OrluneUtil::Unpack(zip.string(), out.path().string()));
        EXPECT_TRUE(logged_with(log, "ZipTool.Unpack, exception "));
        // This harmless entry comes first in the archive, so its absence shows that the names are
        // examined before extraction begins.
        EXPECT_FALSE(fs::exists(out.path() / "good.txt"));
        EXPECT_FALSE(fs::exists(out.path().parent_path() / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/evil_abs.txt"));
    }
    // A name that climbs but stays inside is fine.
    auto zip = make_zip("inside.zip", {{"a/../b.txt", "ok"}});
    EXPECT_TRUE(OrluneUtil::Unpack(zip.string(), out.path().string()));
    EXPECT_EQ(read_file(out.path() / "b.txt"), "ok");
}

TEST_F(UnpackTest, LinksInTheFolderDoNotLeadOutside) {
    testing_support::TempDir outside;
    // The entry name "link/x.txt" has no parent step, so a check of the name alone would accept
    // it. Only the link already on disk leads it outside.
    fs::create_directory_symlink(outside.path(), out.path() / "link");
    auto zip = make_zip("link.zip", {{"link/x.txt", "bad"}});
    EXPECT_FALSE(OrluneUtil::Unpack(zip.string(), out.path().string()));
    EXPECT_FALSE(fs::exists(outside.path() / "x.txt"));
}

}  // namespace
