// Costs of the Lua binding layer, each measured next to its hand-written baseline:
//   bound member call obj:Add(x)              vs  a hand-written method on a userdata (goal <= 1.2x)
//   bound class-wide method with two numbers  vs  a hand-written lua_CFunction (goal <= 1.1x)
//   a native method with an empty patch slot  vs  the same method without one (goal < 1 ns added)
//   a native call of a held script function   vs  a raw lua_pcall sequence (goal <= 1.1x)
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/lua/lua_env.h"
#include "engine/reflect/patch.h"

namespace {

// The bound counterpart of hand_add: a static function without any object, so its cost is argument
// and result conversion.
struct BenchMath {
    static double add(double a, double b) { return a + b; }
};

// The bound counterpart of HandAccumulator; both add to a double and return the new total, so the
// difference lies in the binding.
class Accumulator : public engine::Object {
    ENGINE_CLASS(Accumulator)
public:
    double total = 0;
    double add(double x) { return total += x; }
};

// Two methods with the same arithmetic, one with a patch slot in front. Both are kept out of line
// so that the loops make real calls and the compiler cannot fold them away; change the two bodies
// together.
class Patched : public engine::Object {
public:
    [[gnu::noinline]] int step(int x) {
        ENGINE_PATCH(&Patched::step, x);
        return x * 3 + 1;
    }
    [[gnu::noinline]] int step_plain(int x) { return x * 3 + 1; }
};

// Called at the start of several benchmarks; the flag makes all calls after the first do nothing.
void register_bench_types() {
    static bool done = false;
    if (done) return;
    done = true;
    engine::reflect::Class<BenchMath>("BenchMath").static_method<&BenchMath::add>("Add");
    engine::reflect::Class<Patched>::make<engine::Object>("Patched").method<&Patched::step>("Step");
    // The constructor is registered too, because the member call benchmark creates its object from
    // script with CS.Accumulator().
    engine::reflect::Class<Accumulator>::make<engine::Object>("Accumulator")
        .ctor<>()
        .field<&Accumulator::total>("total")
        .method<&Accumulator::add>("Add");
}

// The hand-written form of Accumulator: a userdata with a method table.
struct HandAccumulator {
    double total = 0;
};
// luaL_checkudata compares the metatable on each call, so the baseline also pays for checking the
// type of self.
int hand_acc_add(lua_State* L) {
    auto* a = static_cast<HandAccumulator*>(luaL_checkudata(L, 1, "HandAccumulator"));
    a->total += luaL_checknumber(L, 2);
    lua_pushnumber(L, a->total);
    return 1;
}
// The object is constructed directly in memory owned by Lua. It has nothing to destroy, so the
// metatable needs no __gc. luaL_newmetatable returns 0 and pushes the existing metatable from the
// second object on, so the method table is built once per state.
int hand_acc_new(lua_State* L) {
    new (lua_newuserdatauv(L, sizeof(HandAccumulator), 0)) HandAccumulator();
    if (luaL_newmetatable(L, "HandAccumulator")) {
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, hand_acc_add);
        lua_setfield(L, -2, "Add");
        // With the method table on top and the metatable below it, this stores the table as
        // __index and leaves the metatable for lua_setmetatable.
        lua_setfield(L, -2, "__index");
    }
    lua_setmetatable(L, -2);
    return 1;
}

int hand_add(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
    return 1;
}

// Calls per timed iteration. RatioReporter divides by it to get the time of one call, so every
// benchmark here has to make exactly this many.
constexpr int kCalls = 1000;

// Runs a Lua loop of kCalls calls per iteration: setup defines the locals, call is the loop's body.
void lua_loop(benchmark::State& state, const std::string& setup, const std::string& call) {
    register_bench_types();
    engine::lua::LuaEnv env;
    lua_State* L = env.state();
    // The baselines become globals before the script runs, because the setup text may read them.
    lua_pushcfunction(L, hand_add);
    lua_setglobal(L, "hand_add");
    lua_pushcfunction(L, hand_acc_new);
    lua_setglobal(L, "hand_acc_new");
    // The chunk runs setup once and returns a closure over its locals; [0] takes that first
    // result. Each call's result goes into s, which starts as a float so the arithmetic stays in
    // floating point throughout.
    auto loop = env.run(setup + "\nreturn function(n) local s = 0.0 for i = 1, n do s = " + call + " end return s end")[0];
    for (auto _ : state) {
        // One entry from C per 1000 calls, so the cost of lua_call itself hardly counts per call.
        loop.push(L);
        lua_pushinteger(L, kCalls);
        lua_call(L, 1, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
// The function is first put in a local, so the lookups through CS happen once and only the call is
// timed. The hand-written version below does the same.
void BM_BoundStaticMethod(benchmark::State& s) { lua_loop(s, "local f = CS.BenchMath.Add", "f(s, 1.5)"); }
void BM_HandWrittenCFunction(benchmark::State& s) { lua_loop(s, "local f = hand_add", "f(s, 1.5)"); }
// Here o:Add looks the method up on every call, in this run and in its baseline, as scripts do.
void BM_BoundMemberCall(benchmark::State& s) { lua_loop(s, "local o = CS.Accumulator()", "o:Add(1.5)"); }
void BM_HandWrittenUserdataMethod(benchmark::State& s) { lua_loop(s, "local o = hand_acc_new()", "o:Add(1.5)"); }

// No patch is installed, so this times the path every unpatched native call takes.
void BM_EmptyPatchSlot(benchmark::State& state) {
    register_bench_types();
    auto p = engine::make_object<Patched>();
    int x = 0;
    for (auto _ : state) {
        // Each result is the next argument, which keeps the calls in order. The mask holds x at
        // 65535 or less, so x * 3 + 1 stays within 196606 and cannot overflow; the first values
        // are 0, 1, 4, 13.
        for (int i = 0; i < kCalls; ++i) x = p->step(x) & 0xffff;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
void BM_NoPatchSlot(benchmark::State& state) {
    auto p = engine::make_object<Patched>();
    int x = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) x = p->step_plain(x) & 0xffff;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

const char* kScriptFn = "function(a, b) return a + b end";

// Declared first, the environment outlives the callback made from its function, since locals are
// destroyed in reverse order.
void BM_HeldScriptFunction(benchmark::State& state) {
    engine::lua::LuaEnv env;
    env.run(std::string("f = ") + kScriptFn);
    // What native code holds: a callback parameter made from the script function.
    auto cb = engine::reflect::Traits<std::function<double(double, double)>>::wrap(env.function("f"));
    double s = 0;
    for (auto _ : state) {
        // The sum is fed back as an argument, as in BM_RawPcall, so both sides run the same script
        // additions.
        for (int i = 0; i < kCalls; ++i) s = cb(s, 1.5);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// Message handler for lua_pcall: replaces the error message by one with a traceback. Level 1
// leaves the handler itself out of the trace.
int traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// The shortest direct way to call a held function with error handling: function and handler sit in
// the registry and are pushed for each call.
void BM_RawPcall(benchmark::State& state) {
    engine::lua::LuaEnv env;
    lua_State* L = env.state();
    env.run(std::string("f = ") + kScriptFn);
    lua_getglobal(L, "f");
    int fref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, traceback);
    int href = luaL_ref(L, LUA_REGISTRYINDEX);
    double s = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            int top = lua_gettop(L);
            // The handler goes in first, at top + 1, with the function and its two arguments above
            // it. lua_pcall needs that index, and it removes the function and arguments but not
            // the handler.
            lua_rawgeti(L, LUA_REGISTRYINDEX, href);
            lua_rawgeti(L, LUA_REGISTRYINDEX, fref);
            lua_pushnumber(L, s);
            lua_pushnumber(L, 1.5);
            if (lua_pcall(L, 2, 1, top + 1) != LUA_OK) state.SkipWithError("pcall failed");
            s = lua_tonumber(L, -1);
            // Drops the result and the handler together; without it the stack would grow with
            // every call.
            lua_settop(L, top);
        }
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

BENCHMARK(BM_BoundMemberCall);
BENCHMARK(BM_HandWrittenUserdataMethod);
BENCHMARK(BM_BoundStaticMethod);
BENCHMARK(BM_HandWrittenCFunction);
BENCHMARK(BM_EmptyPatchSlot);
BENCHMARK(BM_NoPatchSlot);
BENCHMARK(BM_HeldScriptFunction);
BENCHMARK(BM_RawPcall);

// Keeps the time per call of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_call;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                // The fastest repetition: the others are slowed by whatever else the machine runs.
                double ns = r.GetAdjustedRealTime() / kCalls;
                // emplace stores only the first time seen for a name, and later ones replace it
                // when smaller: 12, 10 and 11 ns leave 10.
                auto [it, fresh] = ns_per_call.emplace(r.run_name.function_name, ns);
                if (!fresh && ns < it->second) it->second = ns;
            }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The arguments are copied because one may be added. Both args and five have to live until
    // Initialize has read them, and five is an array since the argument list holds non-const char
    // pointers.
    std::vector<char*> args(argv, argv + argc);
    bool reps = false;
    for (auto* a : args) reps = reps || std::string(a).starts_with("--benchmark_repetitions");
    char five[] = "--benchmark_repetitions=5";
    if (!reps) args.push_back(five);
    argc = int(args.size());
    argv = args.data();
    // Initialize removes the flags it recognises from argc and argv, so the search for a
    // repetitions flag has to come before it.
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto& t = rep.ns_per_call;
    // Compares two runs by name and stays silent when either was filtered out. 60 ns against 50 ns
    // gives 1.20x.
    auto ratio = [&](const char* a, const char* b, const char* what, double goal) {
        if (!t.count(a) || !t.count(b)) return;
        double r = t[a] / t[b];
        std::printf("%-48s %.2fx  (%.1f ns vs %.1f ns per call; goal <= %.1fx) %s\n", what, r, t[a], t[b], goal,
                    r <= goal ? "ok" : "MISSED");
    };
    std::printf("\n");
    ratio("BM_BoundMemberCall", "BM_HandWrittenUserdataMethod", "bound member call / hand-written userdata method", 1.2);
    ratio("BM_BoundStaticMethod", "BM_HandWrittenCFunction", "bound method / hand-written lua_CFunction", 1.1);
    if (t.count("BM_EmptyPatchSlot") && t.count("BM_NoPatchSlot")) {
        // This goal is an absolute time, so the two are subtracted. Noise can make the difference
        // slightly negative, which still counts as ok.
        double added = t["BM_EmptyPatchSlot"] - t["BM_NoPatchSlot"];
        std::printf("%-48s %.2f ns added per call (%.2f ns vs %.2f ns; goal < 1 ns) %s\n", "empty patch slot", added,
                    t["BM_EmptyPatchSlot"], t["BM_NoPatchSlot"], added < 1.0 ? "ok" : "MISSED");
    }
    ratio("BM_HeldScriptFunction", "BM_RawPcall", "held script function / raw lua_pcall", 1.1);
    benchmark::Shutdown();
    return 0;
}
