/*
 * Turns the argument list into a CommandLine and carries its fault settings over to a server.
 * Parsing stops at the first error and leaves its text in error, so a caller has to look at error
 * before using the other fields. The settings for echo, delays and withheld numbers are only
 * collected here; apply_faults hands them to a Server that already exists.
 */
#include "command_line.h"

#include <charconv>

namespace game_server {

namespace {

// Accepts s only if the whole of it is one number that fits T. For an int16_t, "12x" fails because
// parsing ends before the x, and "70000" fails as out of range.
template <class T>
bool parse_number(const std::string& s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size() && cl.error.empty(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i then steps past it.
        // The value is taken as it stands: "--port --no-echo" reports a bad port.
        auto value = [&]() -> const std::string* {
            if (i + 1 < args.size()) return &args[++i];
            cl.error = "missing value after " + a;
            return nullptr;
        };
        if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--no-echo") {
            cl.echo = false;
        } else if (a == "--port") {
            if (auto v = value(); v && !parse_number(*v, cl.config.port)) cl.error = "bad port " + *v;
        } else if (a == "--withhold") {
            int16_t op = 0;
            if (auto v = value(); v && !parse_number(*v, op)) cl.error = "bad message number " + *v;
            // An empty error means that a value was there and parsed, so op is never stored after
            // a failure.
            if (cl.error.empty()) cl.withheld.push_back(op);
        } else if (a == "--delay") {
            // OP=MILLISECONDS
            auto v = value();
            // value() has already set the error, so leaving the loop here loses nothing.
            if (!v) break;
            auto eq = v->find('=');
            int16_t op = 0;
            int64_t ms = 0;
            // "5=200" gives op 5 and 200 ms. The test for npos comes first because the substr
            // calls need a real position, and "=200" fails on its empty number.
            if (eq == std::string::npos || !parse_number(v->substr(0, eq), op) || !parse_number(v->substr(eq + 1), ms) ||
                ms < 0)
                cl.error = "--delay needs OP=MILLISECONDS, got " + *v;
            else
                cl.delays.emplace_back(op, std::chrono::milliseconds(ms));
        } else {
            cl.error = "unknown argument " + a;
        }
    }
    return cl;
}

// The server answers requests from its construction on, so these settings count for requests
// handled after each call. If a message number is given two delays, the later one wins.
void apply_faults(Server& server, const CommandLine& cl) {
    server.set_echo(cl.echo);
    for (auto& [op, ms] : cl.delays) server.set_reply_delay(op, ms);
    for (auto op : cl.withheld) server.withhold(op);
}

std::string usage() {
    // The numbers in the text come from a default Config and the dh constants, so they follow the
    // code when it changes.
    const Config defaults;
    return "usage: game-server [--port N] [--no-echo] [--delay OP=MS]... [--withhold OP]...\n"
           "\n"
           "A game server on 127.0.0.1 for tests and development. It speaks the client's protocol:\n"
           "each frame is a 32-bit little-endian length and a DES-CBC (PKCS#7) body holding a 16-bit\n"
           "sequence number, a 16-bit message number and the payload, all little-endian. Frames start\n"
           "under the built-in key of the build.\n"
           "\n"
           "Key exchange: a request with message number " + std::to_string(defaults.key_exchange_op) +
           " carries the client's public value as decimal\n"
           "text. The server answers, under the key in force, with its own public value\n" +
           std::to_string(dh_base) + "^x mod " + std::to_string(dh_prime) +
           " as decimal text (x drawn at random per server), and from then on every\n"
           "frame of that connection, both ways, uses the key derived from the shared value (the first\n"
           "8 bytes of the MD5 of the shared value's big-endian bytes without leading zeros).\n"
           "\n"
           "Every other request is echoed: the same sequence number, message number and payload, so a\n"
           "client's pending request is answered at once. It sends no pushes and no heartbeat of its own.\n"
           "\n"
           "Options:\n"
           "  --port N           port to listen on (default: any free port; the line\n"
           "                     \"game-server listening on 127.0.0.1:PORT\" says which)\n"
           "  --no-echo          answer only the key exchange: requests wait until the client's timeouts\n"
           "  --delay OP=MS      answer requests with message number OP after MS milliseconds\n"
           "  --withhold OP      never answer requests with message number OP\n"
           "  --help             this text\n"
           "\n"
           "It serves until interrupted (Ctrl-C or SIGTERM).\n";
}

}  // namespace game_server
