#pragma once
// Patch slots: a script may replace a native method, property accessor or constructor.
//
// Every patchable function starts with one macro line naming itself. While the slot is empty the
// line costs one load and a branch that is predicted not taken. A filled slot receives the
// arguments, the instance first, and its result, converted to the native return type, is
// returned instead of running the body. A constructor's slot runs after the body.
//
//   int Hero::Damage(int amount, bool crit) {
//       ENGINE_PATCH(&Hero::Damage, amount, crit);
//       ...
//   }
//   // An overloaded member names its overload:
//   void Hero::Say(std::string text) {
//       ENGINE_PATCH(static_cast<void (Hero::*)(std::string)>(&Hero::Say), text);
//       ...
//   }
//   // Parameters the function writes back (int& n) take the script function's further results:
//   //   function(self, text, n) return true, n + 1 end
//   // Class-wide functions and extension functions (the instance is their first argument):
//   int Hero::Count() { ENGINE_PATCH_STATIC(&Hero::Count); ... }
//   Hero::Hero(int level, std::string name) : ... {
//       ENGINE_PATCH_CTOR(level, name);  // slot of .ctor<int, std::string>()
//       ...
//   }
//
// The slot exists when the function is described in the registry (Class<Hero>("Hero")
// .method<&Hero::Damage>("Damage") ...), named "Damage", "Damage(int,bool)", "get_hp", "set_hp",
// ".ctor(int,string)" (see ClassInfo::find_patch_slot), and its body has the macro line: the line
// marks the slot declared before main, scripts can fill declared slots only, and
// ClassInfo::members_without_slot lists the registered members that lack the line. A class
// declared with .no_patch() has none; its functions do not use the macro. A wrapper registered
// for left-out arguments shares the slot of the function it calls (.method<&Wrapper, &Hero::Say>). Return types must be values, not references. A filled slot
// hands the script a reference to the instance, so objects must be created with make_object.
#include <exception>
#include <span>
#include <tuple>

#include "engine/object/object.h"
#include "engine/reflect/registry.h"

namespace engine::reflect::detail {

[[noreturn]] void patch_result_error(const PatchSlot& slot, const ReflectError& e);

template <class T>
Value self_value(T* self) {
    if constexpr (std::is_base_of_v<Object, T>)
        return Value(Ref<Object>(const_cast<std::remove_cv_t<T>*>(self)));
    else
        return to_value(*self);
}

template <class R>
R finish_patch(const PatchSlot& slot, Value* args, size_t n) {
    static_assert(!std::is_reference_v<R>, "a patchable function returns a value");
    Value res[1];
    slot.fn->call_into(std::span<const Value>(args, n), std::span<Value>(res, std::is_void_v<R> ? 0 : 1));
    if constexpr (!std::is_void_v<R>) {
        try {
            return from_value<R>(res[0]);
        } catch (const ReflectError& e) {
            patch_result_error(slot, e);
        }
    }
}

// Arguments by value: taking their addresses would make the hot path spill them to memory.
template <auto F>
inline constexpr bool writes_back = params_of<typename fn_traits<decltype(F)>::args>::has_out;

// A function that writes parameters back: the script function's further results, in order, go
// into those parameters (a nil result leaves its parameter as it is).
template <auto F, class... A, size_t... I>
auto finish_patch_out(const PatchSlot& slot, Value* args, size_t n, std::tuple<A&...> out, std::index_sequence<I...>)
    -> typename fn_traits<decltype(F)>::ret {
    using R = typename fn_traits<decltype(F)>::ret;
    using Params = typename fn_traits<decltype(F)>::args;
    constexpr size_t first = std::is_void_v<R> ? 0 : 1;
    Value res[first + sizeof...(A) + 1];
    size_t nres = first + (size_t(is_out_param<std::tuple_element_t<I, Params>>) + ... + 0);
    slot.fn->call_into(std::span<const Value>(args, n), std::span<Value>(res, nres));
    size_t k = first;
    auto write = [&]<size_t J>(std::integral_constant<size_t, J>) {
        if constexpr (is_out_param<std::tuple_element_t<J, Params>>) {
            const Value& v = res[k++];
            if (v.is_none()) return;
            try {
                std::get<J>(out) = from_value<std::tuple_element_t<J, Params>>(v);
            } catch (const ReflectError& e) {
                patch_result_error(slot, e);
            }
        }
    };
    (write(std::integral_constant<size_t, I>{}), ...);
    if constexpr (!std::is_void_v<R>) {
        try {
            return from_value<R>(res[0]);
        } catch (const ReflectError& e) {
            patch_result_error(slot, e);
        }
    }
}

// Instantiating these (every macro line does) raises the function's declared flag before main.
template <auto M, class Self, class... A>
    requires(!writes_back<M>)
[[gnu::noinline, gnu::cold]] auto run_patch(Self* self, A... a) -> typename fn_traits<decltype(M)>::ret {
    using R = typename fn_traits<decltype(M)>::ret;
    (void)&DeclareSlot<M>::on;
    Value args[] = {self_value(self), to_value(a)...};
    return finish_patch<R>(patch_slot<M>, args, sizeof...(A) + 1);
}

template <auto M, class Self, class... A>
    requires writes_back<M>
[[gnu::noinline, gnu::cold]] auto run_patch(Self* self, A&... a) -> typename fn_traits<decltype(M)>::ret {
    (void)&DeclareSlot<M>::on;
    Value args[] = {self_value(self), to_value(a)...};
    return finish_patch_out<M>(patch_slot<M>, args, sizeof...(A) + 1, std::tuple<A&...>(a...),
                               std::index_sequence_for<A...>{});
}

template <auto F, class... A>
    requires(!writes_back<F>)
[[gnu::noinline, gnu::cold]] auto run_patch_static(A... a) -> typename fn_traits<decltype(F)>::ret {
    using R = typename fn_traits<decltype(F)>::ret;
    (void)&DeclareSlot<F>::on;
    Value args[] = {Value(), to_value(a)...};
    return finish_patch<R>(patch_slot<F>, args + 1, sizeof...(A));
}

template <auto F, class... A>
    requires writes_back<F>
[[gnu::noinline, gnu::cold]] auto run_patch_static(A&... a) -> typename fn_traits<decltype(F)>::ret {
    (void)&DeclareSlot<F>::on;
    Value args[] = {Value(), to_value(a)...};
    return finish_patch_out<F>(patch_slot<F>, args + 1, sizeof...(A), std::tuple<A&...>(a...),
                               std::index_sequence_for<A...>{});
}

}  // namespace engine::reflect::detail

namespace engine::reflect {

// Runs the constructor's slot when the constructor's body is done (not when it throws).
template <class T, class... A>
class CtorPatch {
public:
    explicit CtorPatch(T* self, const A&... a) noexcept : self_(self), args_(a...) {
        (void)&detail::DeclareCtorSlot<T, A...>::on;
    }
    CtorPatch(const CtorPatch&) = delete;
    ~CtorPatch() noexcept(false) {
        if (ctor_patch_slot<T, A...>.fn) [[unlikely]]
            run();
    }

private:
    [[gnu::noinline, gnu::cold]] void run() {
        if (std::uncaught_exceptions() > 0) return;
        std::apply(
            [&](const A&... a) {
                Value args[] = {detail::self_value(self_), to_value(a)...};
                detail::finish_patch<void>(ctor_patch_slot<T, A...>, args, sizeof...(A) + 1);
            },
            args_);
    }
    T* self_;
    std::tuple<const A&...> args_;
};

template <class T, class... A>
CtorPatch(T*, const A&...) -> CtorPatch<T, std::remove_cvref_t<A>...>;

}  // namespace engine::reflect

#define ENGINE_PATCH(M, ...)                                                \
    if (::engine::reflect::patch_slot<M>.fn != nullptr) [[unlikely]]        \
    return ::engine::reflect::detail::run_patch<M>(this __VA_OPT__(, ) __VA_ARGS__)

#define ENGINE_PATCH_STATIC(F, ...)                                         \
    if (::engine::reflect::patch_slot<F>.fn != nullptr) [[unlikely]]        \
    return ::engine::reflect::detail::run_patch_static<F>(__VA_ARGS__)

#define ENGINE_PATCH_CTOR(...) \
    ::engine::reflect::CtorPatch engine_patch_ctor_(this __VA_OPT__(, ) __VA_ARGS__)
