// The scripts' "rapidjson" module on a 100 KB document, each measured next to RapidJSON doing the
// same job natively (goal <= 1.5x):
//   rapidjson.decode(text) -> Lua tables   vs  rapidjson::Document::Parse with the module's flags
//   rapidjson.encode(table) -> text        vs  rapidjson::Writer over the parsed Document
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/lua/json_module.h"
#include "engine/lua/lua_env.h"
#include "fastest_runs.h"

namespace {

// The native runs must parse with the same flags as the module, or the ratio would compare
// different work. The iterative parser keeps its nesting on a heap stack, full precision costs
// time on every float, and validation checks each string's encoding.
constexpr unsigned kFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

// Game-data shaped: records of integers, floats, names, flags, small arrays and nested objects.
const std::string& document_text() {
    // Built on first use and then shared, so every benchmark reads the same text. The fixed seed
    // keeps the random fields repeatable between runs.
    static const std::string text = [] {
        std::mt19937 rng(2024);
        std::string s = "{\"version\":3,\"players\":[";
        // The size is tested before a record is added, so the text ends a little over 102400
        // bytes, by at most one record and the closing brackets.
        for (int i = 0; s.size() < 100 * 1024; ++i) {
            if (i) s += ',';
            // snprintf cuts a record at 511 characters, which would leave broken JSON; enlarge the
            // buffer when adding fields that could reach that.
            char rec[512];
            std::snprintf(rec, sizeof rec,
                          "{\"id\":%d,\"name\":\"player_%u\",\"level\":%u,\"hp\":%.3f,\"online\":%s,"
                          "\"tags\":[\"guild\",\"pvp\",\"t%u\"],\"pos\":{\"x\":%.2f,\"y\":%.2f},"
                          "\"title\":null,\"motto\":\"line one\\nand \\\"two\\\" \\u00e9\"}",
                          i, unsigned(rng() % 100000), unsigned(rng() % 90), (rng() % 100000) / 7.0,
                          rng() % 2 ? "true" : "false", unsigned(rng() % 9), (rng() % 20000) / 3.0 - 3000,
                          (rng() % 20000) / 3.0 - 3000);
            s += rec;
        }
        return s + "]}";
    }();
    return text;
}

// A Lua environment with the module loaded into the global json. env is declared before L because
// L is initialised from it.
struct Module {
    engine::lua::LuaEnv env;
    lua_State* L = env.state();
    Module() {
        env.add_module("rapidjson", engine::lua::open_rapidjson);
        env.run("json = require('rapidjson')");
    }
    // Leaves just the function on the stack: the json table is pushed, the function is read from
    // it, and the table is then removed from underneath.
    void push_fn(const char* name) {
        lua_getglobal(L, "json");
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    }
};

void BM_RapidJsonReader(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        // The document is created and destroyed inside the loop, so the time includes allocating
        // and freeing its values, as the Lua side pays for its tables.
        rapidjson::Document d;
        d.Parse<kFlags>(text.data(), text.size());
        benchmark::DoNotOptimize(d.IsObject());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_LuaDecode(benchmark::State& state) {
    const std::string& text = document_text();
    Module m;
    for (auto _ : state) {
        // The function is looked up again each time because lua_call consumes it; against a 100 KB
        // document this costs next to nothing.
        m.push_fn("decode");
        lua_pushlstring(m.L, text.data(), text.size());
        lua_call(m.L, 1, 1);
        benchmark::DoNotOptimize(lua_istable(m.L, -1));
        // Dropping the table leaves it to Lua's garbage collector, whose work during the loop is
        // part of the measured time.
        lua_pop(m.L, 1);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

void BM_RapidJsonWriter(benchmark::State& state) {
    rapidjson::Document d;
    // Parsed once outside the loop, so that only writing is timed.
    d.Parse<kFlags>(document_text().c_str());
    for (auto _ : state) {
        // A new buffer per iteration makes its growth part of the cost, since the script's encode
        // also has to produce a new string each time.
        rapidjson::StringBuffer sb;
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetSize());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * document_text().size()));
}

void BM_LuaEncode(benchmark::State& state) {
    Module m;
    m.push_fn("decode");
    lua_pushlstring(m.L, document_text().data(), document_text().size());
    lua_call(m.L, 1, 1);
    // The decoded table stays at this stack index for the whole run, which keeps it from being
    // collected and lets each iteration push it again.
    int table = lua_gettop(m.L);
    for (auto _ : state) {
        m.push_fn("encode");
        lua_pushvalue(m.L, table);
        lua_call(m.L, 1, 1);
        benchmark::DoNotOptimize(lua_rawlen(m.L, -1));
        lua_pop(m.L, 1);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * document_text().size()));
}

// The reader alone, building nothing: what any decoder pays before it makes a value.
void BM_RapidJsonReaderOnly(benchmark::State& state) {
    const std::string& text = document_text();
    for (auto _ : state) {
        rapidjson::Reader r;
        // The default handler accepts every event and drops it, leaving only scanning, number
        // conversion and string decoding. StringStream stops at the terminating zero, hence
        // c_str().
        rapidjson::BaseReaderHandler<> h;
        rapidjson::StringStream in(text.c_str());
        benchmark::DoNotOptimize(r.Parse<kFlags>(in, h).IsError());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

BENCHMARK(BM_RapidJsonReaderOnly);
BENCHMARK(BM_RapidJsonReader);
BENCHMARK(BM_LuaDecode);
BENCHMARK(BM_RapidJsonWriter);
BENCHMARK(BM_LuaEncode);

}  // namespace

int main(int argc, char** argv) {
    bench_support::initialize_with_repetitions(argc, argv);
    bench_support::FastestRuns rep;
    // The reporter prints the usual table and gathers the fastest times, which the ratios below
    // read by function name.
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto& t = rep.ns;
    std::printf("\ndocument: %zu bytes\n", document_text().size());
    // Prints nothing when a command line filter left out either side. As an example, 1200000 ns
    // against 1000000 ns prints 1.20x with 1200 us and 1000 us, and is ok.
    auto ratio = [&](const char* a, const char* b, const char* what) {
        if (!t.count(a) || !t.count(b)) return;
        double r = t[a] / t[b];
        std::printf("%-40s %.2fx  (%.0f us vs %.0f us; goal <= 1.5x) %s\n", what, r, t[a] / 1000, t[b] / 1000,
                    r <= 1.5 ? "ok" : "MISSED");
    };
    ratio("BM_LuaDecode", "BM_RapidJsonReader", "rapidjson.decode / Document::Parse");
    if (t.count("BM_RapidJsonReaderOnly"))
        std::printf("%-40s %.0f us (no values built)\n", "reader alone", t["BM_RapidJsonReaderOnly"] / 1000);
    ratio("BM_LuaEncode", "BM_RapidJsonWriter", "rapidjson.encode / Writer");
    benchmark::Shutdown();
    return 0;
}
