/*
 * Runs web requests end to end: a test writes files under a temporary root, serves them through
 * the cdn::Server its fixture starts, and checks status, error text and body. A request reaches
 * its end without help from the test, but its operation completes and runs its callbacks only when
 * the web layer is polled. Tests therefore wait in two ways: wait_until leaves the poll out, to
 * look at the state in between, and pump_until polls on every check. Faults are set by server path
 * and make the server delay, cut or refuse an answer, while request counts show what really
 * reached it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <fstream>
#include <sstream>

#include "cdn_server.h"
#include "engine/app/app.h"
#include "engine/reflect/registry.h"
#include "engine/web/download.h"
#include "engine/web/web_request.h"

using namespace engine;
using namespace std::chrono_literals;
using engine::web::WebForm;
using engine::web::WebRequest;

namespace {

// A folder removed with its contents at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // create_directory returns false when the folder already exists, so the loop draws new
        // numbers until this object has made a folder of its own. Other file system errors throw
        // and end the loop.
        do path_ = std::filesystem::temp_directory_path() / ("orl-web-" + std::to_string(rd()) + std::to_string(rd()));
        while (!std::filesystem::create_directory(path_));
    }
    ~TempDir() {
        // The overload with an error code does not throw. An exception leaving a destructor would
        // end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // Creates the parent folders too, so a name like "5/_mossAB/big.u3d" needs no preparation. An
    // existing file is truncated first. The unnamed stream closes at the end of its statement, so
    // the bytes are written out before the path is returned.
    std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path path_;
};

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// without an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits until `done` holds, checking every millisecond; false after the limit.
template <class F>
bool wait_until(F done, std::chrono::seconds limit = 10s) {
    // The steady clock is not moved by changes of the system time, so the limit stays a true
    // duration. The condition is tested before the deadline, which means it is checked at least
    // once whatever the limit is.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The same with the web layer polled on every check.
template <class F>
bool pump_until(F done, std::chrono::seconds limit = 10s) {
    return wait_until([&] {
        // Polling comes before the check, so a completion delivered by this poll is seen at once.
        // An exception thrown by a callback passes through here and ends the wait.
        web::poll();
        return done();
    }, limit);
}

// The same size and seed give the same bytes again, so a test can rebuild an expected body instead
// of keeping it. The bytes cover the full range including zero, which catches code that treats a
// body as a C string.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen() & 0xff);
    return s;
}

class Web : public ::testing::Test {
protected:
    // Each test gets a server object of its own, so faults and request counts do not carry over
    // from one test to the next.
    void SetUp() override {
        cdn::Options o;
        o.primary_root = root.path();
        server = std::make_unique<cdn::Server>(o);
        ASSERT_TRUE(server->start());
    }
    std::string url(const std::string& name) const { return server->base_url() + "/cdn/" + name; }
    // The path without the host is the key for set_fault and request_count, while url() gives the
    // full address for a request.
    static std::string path_of(const std::string& name) { return "/cdn/" + name; }
    static std::string file_url(const std::filesystem::path& p) { return "file://" + p.string(); }
    // Sends and pumps until the operation completes.
    static void run(const Ref<WebRequest>& r) {
        auto op = r->send();
        // A failed ASSERT returns from run() only, not from the calling test, which then goes on
        // to its own checks.
        ASSERT_TRUE(pump_until([&] { return op->is_done(); })) << r->url();
    }

    // Members are destroyed in reverse order, so the server is gone before the folder it serves is
    // removed.
    TempDir root;
    TempDir out;
    std::unique_ptr<cdn::Server> server;
};

TEST_F(Web, GetCompletesItsOperationInThePollOnly) {
    std::string body = random_bytes(300 * 1024, 1);  // binary, several chunks
    root.write("5/_mossAB/big.u3d", body);
    auto r = WebRequest::get(url("5/_mossAB/big.u3d"));
    auto op = r->send();
    // A second send returns the operation that already exists instead of a new one.
    EXPECT_EQ(r->send(), op);
    int calls = 0;
    std::thread::id on;
    // Attaching the callback after send() loses nothing: the operation can complete only in a
    // poll, and none has run yet.
    op->on_completed([&](AsyncOperation&) {
        ++calls;
        on = std::this_thread::get_id();
    });

    // The request sees its end directly; the operation waits for the poll.
    ASSERT_TRUE(wait_until([&] { return r->is_done(); }));
    EXPECT_FALSE(op->is_done());
    EXPECT_EQ(calls, 0);
    web::poll();
    EXPECT_TRUE(op->is_done());
    EXPECT_EQ(calls, 1);
    // The callback runs on the thread that called poll(), not on the one that carried out the
    // transfer.
    EXPECT_EQ(on, std::this_thread::get_id());

    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->error(), "");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300 KB of binary data.
    EXPECT_TRUE(r->text() == body);
    EXPECT_EQ(r->bytes().size(), body.size());
    EXPECT_EQ(r->downloaded_bytes(), body.size());
    EXPECT_EQ(r->progress(), 1.0f);
    // A further poll must not run the callback a second time.
    web::poll();
    EXPECT_EQ(calls, 1);
}

TEST_F(Web, BodiesOverTheirLimitFail) {
    std::string body = random_bytes(100 * 1024, 7);
    root.write("limit.bin", body);
    struct Case {
        uint64_t limit;
        bool to_file;
        std::string error;
    };
    // The limit is inclusive: a body of 102400 bytes passes under a limit of 102400 and fails
    // under 102399, in memory as well as into a file. A limit of 0 means no limit.
    const Case cases[] = {{body.size(), false, ""},
                          {body.size() - 1, false, "Body larger than 102399 bytes"},
                          {body.size() - 1, true, "Body larger than 102399 bytes"},
                          {0, false, ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto r = WebRequest::get(url("limit.bin"));
        r->set_max_body_bytes(c.limit);
        if (c.to_file) r->set_download_file(out.path() / "limit.bin");
        run(r);
        EXPECT_EQ(r->error(), c.error);
        // The body is compared for successful rows only; what a failed request keeps of it is left
        // open here.
        if (c.error.empty()) {
            EXPECT_TRUE(r->text() == body);
        }
    }
}

TEST_F(Web, AppFramesCompleteOperations) {
    root.write("frame.txt", "by frame");
    TempDir data;
    AppConfig config;
    config.content_dir = root.path();
    config.persistent_dir = data.path();
    App::get().init(config);
    auto r = WebRequest::get(url("frame.txt"));
    auto op = r->send();
    // Nothing here calls web::poll(), so App::step() has to deliver the completion. The result is
    // kept instead of asserted at once, because an early return would skip the shutdown below and
    // leave the shared App running for later tests.
    bool done = wait_until([&] {
        App::get().step(0.02f);
        return op->is_done();
    });
    App::get().shutdown();
    EXPECT_TRUE(done);
    EXPECT_EQ(r->text(), "by frame");
}

TEST_F(Web, AThrowingCallbackLeavesOtherCompletionsAlone) {
    root.write("a.txt", "a");
    auto first = WebRequest::get(url("a.txt"));
    auto second = WebRequest::get(url("a.txt"));
    first->send()->on_completed([](AsyncOperation&) { throw std::runtime_error("script error"); });
    second->send()->on_completed([](AsyncOperation&) { throw std::runtime_error("script error"); });
    // No poll while waiting: it would throw.
    ASSERT_TRUE(wait_until([&] { return first->is_done() && second->is_done(); }));
    // One poll has two throwing callbacks to run, and only one exception can leave it. Both
    // operations must be done afterwards, so the first throw may not cut off the second
    // completion.
    EXPECT_THROW(web::poll(), std::runtime_error);
    EXPECT_TRUE(first->operation()->is_done());
    EXPECT_TRUE(second->operation()->is_done());
}

TEST_F(Web, ManyRequestsRunSideBySide) {
    std::vector<Ref<WebRequest>> reqs;
    for (int i = 0; i < 40; ++i) {
        std::string name = "9/_mossAB/f" + std::to_string(i) + ".u3d";
        // Size and seed both depend on the index, from 1000 bytes for file 0 to 39883 for file 39.
        // Bodies mixed up between requests would therefore not compare equal.
        root.write(name, random_bytes(1000 + size_t(i) * 997, unsigned(i)));
        reqs.push_back(WebRequest::get(url(name)));
        reqs.back()->send();
    }
    server->set_fault(path_of("9/_mossAB/f7.u3d"), cdn::Fault::delayed(200ms));
    ASSERT_TRUE(pump_until([&] {
        return std::all_of(reqs.begin(), reqs.end(), [](auto& r) { return r->operation()->is_done(); });
    }));
    for (int i = 0; i < 40; ++i) {
        std::string name = "9/_mossAB/f" + std::to_string(i) + ".u3d";
        EXPECT_EQ(reqs[size_t(i)]->error(), "") << name;
        EXPECT_TRUE(reqs[size_t(i)]->text() == random_bytes(1000 + size_t(i) * 997, unsigned(i))) << name;
        // Exactly one request per file shows that nothing was fetched twice or tried again.
        EXPECT_EQ(server->request_count(path_of(name)), 1) << name;
    }
}

TEST_F(Web, FailuresCarryTheirErrorText) {
    // The length of 100 matters for the short body row: 10 bytes arrive, so the error speaks of 90
    // remaining.
    root.write("1/_mossAB/a.u3d", std::string(100, 'a'));
    struct Case {
        const char* what;
        std::optional<cdn::Fault> fault;
        std::string name;
        long status;
        std::string error;  // exact, or a part of curl's text after "~"
    };
    // An HTTP error status becomes an error made of the status line. A short body still reports
    // 200, since the headers had arrived, while a dropped connection has status 0 because no
    // answer came at all. An empty body with status 200 is a success.
    const Case cases[] = {
        {"missing file", std::nullopt, "1/_mossAB/missing.u3d", 404, "HTTP/1.1 404 Not Found"},
        {"server error", cdn::Fault::http_status(500), "1/_mossAB/a.u3d", 500, "HTTP/1.1 500 Internal Server Error"},
        {"forbidden", cdn::Fault::http_status(403), "1/_mossAB/a.u3d", 403, "HTTP/1.1 403 Forbidden"},
        {"short body", cdn::Fault::short_body(10), "1/_mossAB/a.u3d", 200, "~transfer closed with 90 bytes remaining"},
        {"dropped", cdn::Fault::dropped(), "1/_mossAB/a.u3d", 0, "Empty reply from server"},
        {"empty body", cdn::Fault::empty(), "1/_mossAB/a.u3d", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Most rows share the path of a.u3d, so a fault from the row before would otherwise still
        // apply.
        server->clear_faults();
        if (c.fault) server->set_fault(path_of(c.name), *c.fault);
        auto r = WebRequest::get(url(c.name));
        run(r);
        EXPECT_EQ(r->status(), c.status);
        if (c.error.starts_with("~")) {
            EXPECT_NE(r->error().find(c.error.substr(1)), std::string::npos) << r->error();
        } else {
            EXPECT_EQ(r->error(), c.error);
        }
        // The short body row is left out because part of its body did arrive. The missing file row
        // has no fault and is not checked for its text either.
        if (c.fault && c.fault->kind != cdn::Fault::Kind::short_body) {
            EXPECT_EQ(r->text(), "");
        }
    }
}

TEST_F(Web, TimeOutEndsOnlyTheRequestThatHasOne) {
    root.write("slow.txt", "late");
    // The delay outlasts the timeout of the first request but stays well below the 10 s limit of
    // pump_until, so the second request has time to finish normally.
    server->set_fault(path_of("slow.txt"), cdn::Fault::delayed(1500ms));
    auto timed = WebRequest::get(url("slow.txt"));
    timed->set_timeout(1);
    auto untimed = WebRequest::get(url("slow.txt"));
    timed->send();
    untimed->send();
    ASSERT_TRUE(pump_until([&] { return timed->operation()->is_done() && untimed->operation()->is_done(); }));
    // Only a part of the message is compared, so the rest of its wording may vary.
    EXPECT_NE(timed->error().find("timed out"), std::string::npos) << timed->error();
    EXPECT_EQ(untimed->error(), "");
    EXPECT_EQ(untimed->text(), "late");
}

TEST_F(Web, PostsFormsAndRawBodies) {
    auto form = make_object<WebForm>();
    form->add_field("name", "a b");
    // The two escaped bytes are the UTF-8 form of one accented letter. The escape ends before "~"
    // because that is not a hex digit.
    form->add_field("sym", "&=/\xc3\xa9~");
    auto f = WebRequest::post_form(server->base_url() + "/echo", *form);
    run(f);
    EXPECT_EQ(f->error(), "");
    // The echo answers with the content type, a newline and the body as received. In the form
    // encoding a space turns into "+", and each byte of the accented letter is escaped by itself,
    // giving %C3%A9. The "~" is escaped as well.
    EXPECT_EQ(f->text(), "application/x-www-form-urlencoded\nname=a+b&sym=%26%3D%2F%C3%A9%7E");

    // A body of 204808 bytes checks that a large upload arrives whole, and that a raw body is sent
    // without form encoding.
    std::string json = "{\"k\":\"" + std::string(200 * 1024, 'x') + "\"}";
    auto j = WebRequest::post(server->base_url() + "/echo", json, "application/json;charset=utf-8");
    run(j);
    EXPECT_EQ(j->error(), "");
    EXPECT_TRUE(j->text() == "application/json;charset=utf-8\n" + json);
    EXPECT_EQ(server->request_count("/echo"), 2);
}

TEST_F(Web, DownloadsIntoAFileOverHttpAndFile) {
    std::string body = random_bytes(70 * 1024, 2);
    auto src = root.write("3/_mossAB/sound/a.acb", body);
    // Both schemes must behave alike when writing into a file, so they share the same checks.
    for (std::string u : {url("3/_mossAB/sound/a.acb"), file_url(src)}) {
        SCOPED_TRACE(u);
        auto target = out.write("tmp/a.acb.part", std::string(200 * 1024, 'z'));  // longer: must be replaced
        auto r = WebRequest::get(u);
        r->set_download_file(target);
        run(r);
        EXPECT_EQ(r->error(), "");
        // A body that goes into a file is not kept in memory as well, so text() stays empty while
        // downloaded_bytes() still counts it.
        EXPECT_EQ(r->text(), "");
        EXPECT_EQ(r->downloaded_bytes(), body.size());
        EXPECT_TRUE(read_file(target) == body);
    }
    // file:// into memory, and its failures
    auto mem = WebRequest::get(file_url(src));
    run(mem);
    EXPECT_TRUE(mem->text() == body);
    EXPECT_EQ(mem->status(), 0);

    auto missing = WebRequest::get(file_url(root.path() / "nope.u3d"));
    run(missing);
    EXPECT_NE(missing->error(), "");
    auto unwritable = WebRequest::get(url("3/_mossAB/sound/a.acb"));
    // The parent folder of the target is not created by the request; a missing one is an error.
    unwritable->set_download_file(out.path() / "no-such-folder" / "a");
    run(unwritable);
    // rfind with position 0 matches only at the start, so this tests a prefix and leaves the rest
    // of the message open.
    EXPECT_EQ(unwritable->error().rfind("Cannot write file", 0), 0u) << unwritable->error();
}

TEST_F(Web, AbortEndsTheTransferWithAnAbortedError) {
    root.write("slow.txt", "late");
    server->set_fault(path_of("slow.txt"), cdn::Fault::delayed(10s));
    auto r = WebRequest::get(url("slow.txt"));
    auto op = r->send();
    // Waiting until the server has counted the request makes sure the abort hits a transfer in
    // flight and not one still to be started.
    ASSERT_TRUE(pump_until([&] { return server->request_count(path_of("slow.txt")) == 1; }));
    r->abort();
    // The 5 s limit is shorter than the server's 10 s delay, so the operation can end in time only
    // through the abort.
    ASSERT_TRUE(pump_until([&] { return op->is_done(); }, 5s));
    EXPECT_EQ(r->error(), "Request aborted");

    // Before sending: done at once, and the operation still completes through the poll.
    auto early = WebRequest::get(url("slow.txt"));
    early->abort();
    EXPECT_TRUE(early->is_done());
    EXPECT_EQ(early->error(), "Request aborted");
    auto early_op = early->send();
    EXPECT_FALSE(early_op->is_done());
    web::poll();
    EXPECT_TRUE(early_op->is_done());
    // The count is still 1 from the first request, so the one aborted before sending never reached
    // the server.
    EXPECT_EQ(server->request_count(path_of("slow.txt")), 1);

    // After the end: nothing changes.
    root.write("fast.txt", "ok");
    auto done = WebRequest::get(url("fast.txt"));
    run(done);
    done->abort();
    EXPECT_EQ(done->error(), "");
    EXPECT_EQ(done->text(), "ok");
}

TEST_F(Web, RequestsDroppedInFlightAndShutdownLeaveNothingRunning) {
    root.write("slow.bin", random_bytes(1000, 3));
    server->set_fault(path_of("slow.bin"), cdn::Fault::delayed(10s));
    {
        auto to_file = WebRequest::get(url("slow.bin"));
        to_file->set_download_file(out.path() / "slow.part");
        to_file->send();
        auto to_memory = WebRequest::get(url("slow.bin"));
        to_memory->send();
        // Both requests must have reached the server before the block ends, otherwise they would
        // not be released in mid-transfer.
        ASSERT_TRUE(pump_until([&] { return server->request_count(path_of("slow.bin")) == 2; }));
    }  // both released in flight
    // Nothing is asserted about the two requests; the poll only has to get through after their
    // last references here are gone.
    web::poll();

    auto kept = WebRequest::get(url("slow.bin"));
    kept->send();
    ASSERT_TRUE(pump_until([&] { return server->request_count(path_of("slow.bin")) == 3; }));
    web::shutdown();  // joins the thread; the request in flight ends as aborted
    // No poll is needed for this: when shutdown() returns, the request itself has already ended.
    EXPECT_TRUE(kept->is_done());
    EXPECT_EQ(kept->error(), "Request aborted");

    root.write("after.txt", "again");
    // Sending works again after a shutdown without any explicit start, so the layer comes back up
    // on demand.
    auto after = WebRequest::get(url("after.txt"));
    run(after);
    EXPECT_EQ(after->text(), "again");
}

TEST_F(Web, BlockingDownloadWorksFromAnotherThread) {
    std::string body = random_bytes(256 * 1024, 4);
    root.write("7/_mossAB/a.u3d", body);
    root.write("7/_mossAB/slow.u3d", body);
    server->set_fault(path_of("7/_mossAB/slow.u3d"), cdn::Fault::delayed(10s));
    // These two are shared while the thread runs and must be atomic. The results below are plain
    // objects, read only after join().
    std::atomic<uint64_t> written{0};
    std::atomic<bool> cancel{false};
    web::DownloadResult good, missing, cancelled;
    std::thread t([&] {
        web::DownloadOptions o;
        // The same options serve all three downloads, so the counter adds up the bytes of each.
        o.on_write = [&](size_t n) { written += n; };
        good = web::download_file(url("7/_mossAB/a.u3d"), out.path() / "a.u3d", o);
        missing = web::download_file(url("7/_mossAB/none.u3d"), out.path() / "none.u3d", o);
        // The flag is attached for the last download only; the first two run without it.
        o.cancel = &cancel;
        cancelled = web::download_file(url("7/_mossAB/slow.u3d"), out.path() / "slow.u3d", o);
    });
    // This must not be an ASSERT: returning from the test with the thread unjoined would terminate
    // the program.
    EXPECT_TRUE(wait_until([&] { return server->request_count(path_of("7/_mossAB/slow.u3d")) == 1; }));
    cancel = true;
    t.join();

    EXPECT_TRUE(good.ok()) << good.error;
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.bytes, body.size());
    EXPECT_TRUE(read_file(out.path() / "a.u3d") == body);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(cancelled.error, "Request aborted");
    // The body of the 404 answer, if it has one, is reported to on_write too, hence missing.bytes.
    // The cancelled download adds nothing, as it ends before the delayed answer comes.
    EXPECT_EQ(written.load(), body.size() + missing.bytes);
}

TEST_F(Web, ScriptsReachRequestsThroughTheRegistry) {
    web::register_web_types();
    auto* cls = reflect::Registry::instance().find("WebRequest");
    ASSERT_NE(cls, nullptr);
    size_t members = cls->members.size();
    // Registering again must not add the members a second time, and the class pointer found
    // earlier has to stay usable.
    web::register_web_types();
    EXPECT_EQ(cls->members.size(), members);
    ASSERT_NE(cls->base, nullptr);
    EXPECT_EQ(cls->base->name, "Object");

    root.write("s.txt", "from script");
    auto get = cls->find_method("Get");
    ASSERT_NE(get, nullptr);
    // Get is called without an instance, so the object argument is null. The result comes back as
    // a list, here with a single value.
    auto made = reflect::call(get->overloads.at(0), nullptr, {reflect::Value(url("s.txt"))});
    ASSERT_EQ(made.size(), 1u);
    auto r = reflect::from_value<Ref<WebRequest>>(made[0]);
    ASSERT_TRUE(r);
    // Instance methods and members take the object as Object*, the base class checked above.
    auto op = reflect::call(cls->find_method("Send")->overloads.at(0), static_cast<Object*>(r.get()), {});
    ASSERT_TRUE(pump_until([&] { return r->operation()->is_done(); }));
    EXPECT_EQ(reflect::from_value<std::string>(reflect::get_member(*cls->find_member("text"), static_cast<Object*>(r.get()))),
              "from script");
    // The status is read back as a 64-bit integer, whereas status() is compared with plain numbers
    // elsewhere.
    EXPECT_EQ(reflect::from_value<int64_t>(reflect::get_member(*cls->find_member("responseCode"), static_cast<Object*>(r.get()))),
              200);
}

}  // namespace
