#pragma once
// The composite format of the framework's texts: numbered placeholders "{0}", "{1,-8}", "{2:F2}",
// with "{{" and "}}" for literal braces, filled with the text forms of the arguments.
#include <concepts>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/object/object.h"
#include "engine/reflect/value.h"

// A bad format text or an argument that a format cannot take.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One argument of a format call; it only refers to the caller's value, which outlives the call.
class FormatArg {
public:
    enum class Kind { None, Bool, Int, UInt, Float, Double, Char, Text, Object, Value };

    FormatArg() = default;
    FormatArg(std::nullptr_t) {}
    FormatArg(bool v) : kind_(Kind::Bool), i_(v) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Int;
            i_ = int64_t(v);
        } else {
            kind_ = Kind::UInt;
            u_ = uint64_t(v);
        }
    }
    FormatArg(char c) : kind_(Kind::Char), c_(c) {}
    FormatArg(float v) : kind_(Kind::Float), d_(v) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(const char* s) : kind_(s ? Kind::Text : Kind::None), text_(s ? s : "") {}
    FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    template <class T>
        requires std::is_base_of_v<engine::Object, T>
    FormatArg(const T* o) : kind_(o ? Kind::Object : Kind::None), obj_(o) {}
    template <class T>
    FormatArg(const engine::Ref<T>& o) : FormatArg(static_cast<const T*>(o.get())) {}
    FormatArg(const engine::reflect::Value& v) : kind_(Kind::Value), value_(&v) {}

    Kind kind() const noexcept { return kind_; }
    bool is_none() const noexcept;
    bool is_number() const noexcept;
    // The argument as a number (for numeric formats); only when is_number().
    double number() const noexcept;
    bool is_integer() const noexcept;
    int64_t integer() const noexcept;

    // The plain text form: "True"/"False", decimal numbers, the text itself, an object's
    // "name (Type)", the empty text for none.
    std::string to_text() const;
    // The text form under a format part ("D3", "F2", "X", ...); numbers only take one.
    std::string to_text(std::string_view format) const;

private:
    Kind kind_ = Kind::None;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    char c_ = 0;
    std::string_view text_;
    const engine::Object* obj_ = nullptr;
    const engine::reflect::Value* value_ = nullptr;
};

class IFormatProvider;

// Formats one placeholder's argument in place of the built-in text forms.
class ICustomFormatter {
public:
    virtual ~ICustomFormatter() = default;
    // format: the placeholder's format part, empty when it has none.
    virtual std::string Format(std::string_view format, const FormatArg& arg, const IFormatProvider* provider) const = 0;
};

class IFormatProvider {
public:
    virtual ~IFormatProvider() = default;
    // The formatter object of the asked kind, or none.
    virtual const void* GetFormat(const std::type_info& type) const = 0;
};

// Fills the format's placeholders; throws FormatError for a bad format or a missing argument.
std::string CompositeFormat(std::string_view format, std::span<const FormatArg> args,
                            const IFormatProvider* provider = nullptr);

// Text of a number the way the framework writes them: the general format with at most
// `digits` significant digits ("123.45", "1E+15"); 0 digits means the shortest exact form.
std::string GeneralNumberText(double v, int digits);
