/*
 * Runs the content server on the loopback address and reads its answers as raw bytes, so that cut,
 * empty and dropped answers can be told apart. Each server test gets a folder with a primary and a
 * standby root and a started server; fetch opens one connection per request and splits what came
 * back into an Answer. The tests cover files, configuration, faults, counts and stopping, and the
 * last one covers the command line without starting a server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "cdn_server.h"

using namespace std::chrono_literals;

namespace {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // create_directory returns false when the folder is already there, so a name that is taken
        // leads to another draw and two runs never share a folder.
        do path_ = std::filesystem::temp_directory_path() / ("orl-cdn-" + std::to_string(rd()) + std::to_string(rd()));
        while (!std::filesystem::create_directory(path_));
    }
    ~TempDir() {
        std::error_code ec;
        // The form with an error code does not throw, which matters in a destructor: a file that
        // cannot be removed must not end the test run.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& relative, const std::string& bytes) const {
        auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file when write returns.
        std::ofstream(p, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path path_;
};

// What came back on one connection, read to its end: the wire as sent, with no client in between.
struct Answer {
    // Zero means that the connection failed or closed without a byte. This tells a dropped answer
    // from an empty one, which still has a head.
    size_t received = 0;  // bytes in all
    std::string status_line;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // In "HTTP/1.1 200 OK" the code stands at positions 9 to 11. A missing or shorter line gives
    // 0, which equals no real status, so a status check fails instead of throwing.
    int status() const { return status_line.size() > 12 ? std::stoi(status_line.substr(9, 3)) : 0; }
};

// Sends one request and reads until the server closes, which "Connection: close" asks it to do.
// The body is therefore whatever arrived, not what Content-Length promised, and the short-body
// tests depend on that.
Answer fetch(int port, const std::string& target, const std::string& method = "GET", const std::string& body = "") {
    Answer a;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each wait for data ends after 20 seconds. recv then returns -1, the loop ends, and a server
    // that never answers costs a failed test instead of a hang.
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // A refused connection gives an empty Answer, which the tests read as received 0.
        return a;
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty()) req += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string raw;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, size_t(n));
    ::close(fd);
    a.received = raw.size();
    size_t head_end = raw.find("\r\n\r\n");
    // Without the blank line that ends the head there is nothing to split, so only the byte count
    // is filled in.
    if (head_end == std::string::npos) return a;
    std::string head = raw.substr(0, head_end);
    a.body = raw.substr(head_end + 4);
    size_t line_end = head.find("\r\n");
    a.status_line = head.substr(0, line_end);
    // line_end stands on the line break before the next header, so the first round already skips
    // the status line. On the last header the search finds no break, that line is still stored,
    // and then the loop ends.
    while (line_end != std::string::npos) {
        size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names have no fixed case in HTTP, so they are stored in lower case, and lookups
        // have to use that form.
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return a;
}

class Cdn : public ::testing::Test {
protected:
    void SetUp() override {
        // Lies beside the two roots, not inside them, as the file that a path climbing out of a
        // root would reach. Its text is what the bad paths below must never return.
        top.write("secret.txt", "outside");
        top.write("primary/5/_mossAB/a.u3d", "primary a");
        top.write("primary/5/_mossAB/sound/b.acb", std::string(100, 'b'));
        // The same path as in the primary root but with other text, so the body tells which root
        // answered.
        top.write("standby/5/_mossAB/a.u3d", "standby a");
        cdn::Options o;
        o.primary_root = top.path() / "primary";
        o.standby_root = top.path() / "standby";
        // The text {server} stands for the server's own address, which is filled in when the
        // answer is given; the port is read from the started server.
        o.update_config = "[copyright]\nABVer=5\nCDNUrl={server}/cdn\nStandbyCDNUrl={server}/cdn-standby\n";
        o.channel_answer = "{\"retcode\":\"0\",\"data\":\"{server}/pkg\"}";
        server = std::make_unique<cdn::Server>(o);
        ASSERT_TRUE(server->start());
    }
    Answer get(const std::string& target) { return fetch(server->port(), target); }

    TempDir top;
    std::unique_ptr<cdn::Server> server;
};

// Both prefixes lead to their own root, and whatever is not a plain path to a file below a root
// gives 404.
TEST_F(Cdn, ServesBothRootsAndNothingOutsideThem) {
    EXPECT_GT(server->port(), 0);
    auto a = get("/cdn/5/_mossAB/a.u3d");
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "primary a");
    EXPECT_EQ(get("/cdn-standby/5/_mossAB/a.u3d").body, "standby a");
    EXPECT_EQ(get("/cdn/5/_mossAB/sound/b.acb").body, std::string(100, 'b'));
    EXPECT_EQ(get("/cdn/5/_mossAB/sound/b.acb").headers["content-length"], "100");
    // The list tries a missing file, plain dots, encoded dots, encoded slashes, a folder, a
    // doubled slash, a bare prefix and paths without a served prefix. The encoded forms matter
    // because decoding after the check would let them through.
    for (const char* bad : {"/cdn/5/_mossAB/missing.u3d", "/cdn/../secret.txt", "/cdn/%2e%2e/secret.txt",
                            "/cdn/5/_mossAB/..%2f..%2f..%2fsecret.txt", "/cdn-standby/../secret.txt", "/cdn/5/_mossAB",
                            "/cdn/5//_mossAB/a.u3d", "/cdn/", "/secret.txt", "/primary/5/_mossAB/a.u3d"}) {
        auto r = get(bad);
        EXPECT_EQ(r.status(), 404) << bad;
        EXPECT_EQ(r.body.find("outside"), std::string::npos) << bad;
    }

    // Without a standby root, the standby prefix serves the primary one.
    cdn::Options one;
    one.primary_root = top.path() / "primary";
    cdn::Server single(one);
    ASSERT_TRUE(single.start());
    EXPECT_EQ(fetch(single.port(), "/cdn-standby/5/_mossAB/a.u3d").body, "primary a");
}

// Covers the answers made from text and not from files: the address filled in, texts changed while
// the server runs, and what is counted.
TEST_F(Cdn, AnswersConfigurationAndChannelWithItsOwnAddress) {
    std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(server->base_url(), base);
    auto c = get("/update/android.ini?t=0.51234");
    EXPECT_EQ(c.status(), 200);
    EXPECT_EQ(c.body, "[copyright]\nABVer=5\nCDNUrl=" + base + "/cdn\nStandbyCDNUrl=" + base + "/cdn-standby\n");
    EXPECT_EQ(get("/channel?channel=demo").body, "{\"retcode\":\"0\",\"data\":\"" + base + "/pkg\"}");
    EXPECT_EQ(get("/echo").status(), 404);  // POST only
    // The echo answers with the content type, a line break and the body, which shows that both
    // reached the server.
    EXPECT_EQ(fetch(server->port(), "/echo", "POST", "a=1").body, "text/plain\na=1");

    server->set_update_config("[copyright]\nABVer=6\n");
    EXPECT_EQ(get("/update/android.ini").body, "[copyright]\nABVer=6\n");
    // Cleared texts take the answers away: the paths then give 404, not 200 with an empty body.
    server->set_update_config("");
    server->set_channel_answer("");
    EXPECT_EQ(get("/update/android.ini").status(), 404);
    EXPECT_EQ(get("/channel").status(), 404);
    // Two answers with a text and one 404 make three, so refused requests count as well.
    EXPECT_EQ(server->request_count("/update/android.ini"), 3);  // the query does not count
    EXPECT_EQ(server->request_count("/channel"), 2);
}

TEST_F(Cdn, FaultsApplyByPathAndByCount) {
    // Only requests that this fault answers use up its two. The two sound requests below match
    // closer patterns, so both are still left for a.u3d.
    server->set_fault("/cdn/*", cdn::Fault::http_status(500).only(2));
    server->set_fault("/cdn/5/_mossAB/sound/*", cdn::Fault::http_status(503));
    server->set_fault("/cdn/5/_mossAB/sound/b.acb", cdn::Fault::http_status(404));
    EXPECT_EQ(get("/cdn/5/_mossAB/sound/b.acb").status(), 404);  // the exact path wins
    // There is no c.acb in the root, yet the answer is 503 and not 404, so the fault is applied
    // before the file is looked for.
    EXPECT_EQ(get("/cdn/5/_mossAB/sound/c.acb").status(), 503);  // then the longest prefix
    auto first = get("/cdn/5/_mossAB/a.u3d");
    EXPECT_EQ(first.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(get("/cdn/5/_mossAB/a.u3d").status(), 500);
    EXPECT_EQ(get("/cdn/5/_mossAB/a.u3d").body, "primary a");  // the two are used up
    EXPECT_EQ(get("/cdn-standby/5/_mossAB/a.u3d").body, "standby a");

    EXPECT_EQ(server->request_count("/cdn/5/_mossAB/a.u3d"), 3);
    EXPECT_EQ(server->request_count("/cdn/5/_mossAB/sound/b.acb"), 1);
    // One for b.acb, one for c.acb, three for a.u3d and one from the standby root; answers made by
    // a fault count too.
    EXPECT_EQ(server->total_requests(), 6);
    server->clear_faults();
    EXPECT_EQ(get("/cdn/5/_mossAB/sound/b.acb").status(), 200);
    server->reset_counts();
    EXPECT_EQ(server->request_count("/cdn/5/_mossAB/sound/b.acb"), 0);
    EXPECT_EQ(server->total_requests(), 0);
}

// Four ways for a download to go wrong, seen from the bytes: cut after 10, cut before the first,
// honestly empty, and closed without a head.
TEST_F(Cdn, ShortEmptyAndDroppedAnswersOnTheWire) {
    const std::string name = "/cdn/5/_mossAB/sound/b.acb";
    server->set_fault(name, cdn::Fault::short_body(10));
    auto s = get(name);
    EXPECT_EQ(s.status(), 200);
    // The head still promises all 100 bytes while 10 arrive. That gap is what lets a client notice
    // the cut.
    EXPECT_EQ(s.headers["content-length"], "100");
    EXPECT_EQ(s.body, std::string(10, 'b'));

    server->set_fault(name, cdn::Fault::short_body(0));
    auto z = get(name);
    EXPECT_EQ(z.headers["content-length"], "100");
    EXPECT_EQ(z.body, "");

    server->set_fault(name, cdn::Fault::empty());
    auto e = get(name);
    EXPECT_EQ(e.status(), 200);
    // Here head and body agree on nothing, so a client sees a complete answer of zero bytes,
    // unlike the cut at 0 above.
    EXPECT_EQ(e.headers["content-length"], "0");

    server->set_fault(name, cdn::Fault::dropped());
    EXPECT_EQ(get(name).received, 0u);

    server->clear_faults();
    EXPECT_EQ(get(name).body, std::string(100, 'b'));  // the server goes on serving
}

TEST_F(Cdn, DelayHoldsTheAnswerAndStopCutsItShort) {
    server->set_fault("/cdn/5/_mossAB/a.u3d", cdn::Fault::delayed(300ms));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/cdn/5/_mossAB/a.u3d").body, "primary a");
    // Only the lower bound is checked, since a busy machine can make the answer later but never
    // earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

    // A delay far longer than any test: stop must not wait for it.
    server->set_fault("/cdn/5/_mossAB/a.u3d", cdn::Fault::delayed(std::chrono::hours(1)));
    Answer pending;
    // This request blocks until the server stops, so it needs a thread of its own. The result is
    // written there and the thread is joined before the function ends.
    std::thread client([&] { pending = get("/cdn/5/_mossAB/a.u3d"); });
    auto end = std::chrono::steady_clock::now() + 10s;
    // The first request of this test made the count 1, so 2 means that the server has taken the
    // pending one. Stopping sooner could miss the case under test; the 10 seconds keep the wait
    // finite.
    while (server->request_count("/cdn/5/_mossAB/a.u3d") < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    server->stop();
    client.join();
    EXPECT_EQ(fetch(server->port(), "/cdn/5/_mossAB/a.u3d").received, 0u);  // no longer listening
}

// The fixture's server already holds this port, so the second one must report failure from start.
TEST_F(Cdn, PortInUseFailsToStart) {
    cdn::Options o;
    o.port = server->port();
    cdn::Server second(o);
    EXPECT_FALSE(second.start());
}

// The configuration is read from its file while parsing, so the options hold the text and not the
// path. A mistake is reported in the error field, with the argument at fault named.
TEST(CdnCommandLine, ParsesOptionsAndRejectsMistakes) {
    TempDir dir;
    dir.write("update.ini", "[copyright]\nABVer=7\n");
    auto cl = cdn::parse_command_line({"--root", "/srv/a", "--standby-root", "/srv/b", "--config",
                                       (dir.path() / "update.ini").string(), "--channel", "{\"retcode\":0}",
                                       "--host", "0.0.0.0", "--port", "8089"});
    EXPECT_EQ(cl.error, "");
    EXPECT_FALSE(cl.help);
    EXPECT_EQ(cl.options.primary_root, "/srv/a");
    EXPECT_EQ(cl.options.standby_root, "/srv/b");
    EXPECT_EQ(cl.options.update_config, "[copyright]\nABVer=7\n");
    EXPECT_EQ(cl.options.channel_answer, "{\"retcode\":0}");
    EXPECT_EQ(cl.options.host, "0.0.0.0");
    EXPECT_EQ(cl.options.port, 8089);
    EXPECT_EQ(cdn::parse_command_line({"--config-text", "x"}).options.update_config, "x");
    EXPECT_TRUE(cdn::parse_command_line({"--port", "1", "--help"}).help);

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // "80x" starts with a number but does not end with one, and 70000 lies above 65535, the
    // highest port. Both must be refused, not cut down to something usable.
    for (const auto& b : std::vector<Bad>{{{"--port", "80x"}, "bad port 80x"},
                                          {{"--port", "70000"}, "bad port 70000"},
                                          {{"--root"}, "missing value after --root"},
                                          {{"--bogus", "1"}, "unknown argument --bogus"},
                                          {{"stray"}, "unknown argument stray"},
                                          {{"--config", "/no/such/file"}, "cannot read /no/such/file"}}) {
        EXPECT_EQ(cdn::parse_command_line(b.args).error, b.error) << b.args[0];
    }
    EXPECT_NE(cdn::usage().find("--standby-root"), std::string::npos);
}

}  // namespace
