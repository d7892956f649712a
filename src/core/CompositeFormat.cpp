/*
 * Turns a format text and its arguments into a string in one left-to-right pass. CompositeFormat
 * copies literal text, cuts each placeholder into index, alignment and format part, and gets the
 * argument's text from the provider's custom formatter if there is one, otherwise from
 * FormatArg::to_text. The built-in number formats work on the integer or double read out of the
 * argument, while plain text goes through the shortest form that reads back to the same number.
 * Errors travel as FormatError, and those raised while formatting an argument are rethrown with
 * the whole format and the placeholder's position.
 */
#include "core/CompositeFormat.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>

#include "engine/object/component.h"

using engine::reflect::Value;

namespace {

// The type of v decides the digits: 0.1f passed as float gives "0.1", but widened to double it
// would give "0.10000000149011612".
template <class F>
std::string shortest(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    std::string s = fmt::format("{}", v);
    // NaN and infinity have returned by now, so an "e" can only be the exponent mark: "1e+20"
    // becomes "1E+20".
    for (auto& c : s)
        if (c == 'e') c = 'E';
    return s;
}

std::string value_text(const Value& v) {
    if (v.is_none()) return {};
    if (auto b = v.get_if<bool>()) return *b ? "True" : "False";
    if (auto i = v.get_if<int64_t>()) return fmt::format("{}", *i);
    if (auto d = v.get_if<double>()) return shortest(*d);
    if (auto s = v.get_if<std::string>()) return *s;
    // An empty reference becomes a FormatArg of kind None and so gives the empty text; a destroyed
    // object gives "null".
    if (auto o = v.get_if<engine::Ref<engine::Object>>()) return FormatArg(o->get()).to_text();
    if (v.is<engine::reflect::Function>()) return "function";
    if (v.is<std::shared_ptr<engine::reflect::List>>()) return "table";
    return v.describe();
}

std::string with_groups(const std::string& digits) {
    // digits: an optional "-", integer digits, an optional fraction.
    size_t start = digits[0] == '-' ? 1 : 0;
    size_t end = digits.find('.');
    if (end == std::string::npos) end = digits.size();
    std::string out = digits.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        // A comma goes in wherever a multiple of three integer digits is left, but not before the
        // first digit. "-1234567.50" has start 1 and end 8, so commas fall at i = 2 and i = 5,
        // giving "-1,234,567.50".
        if (i > start && (end - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    out += digits.substr(end);
    return out;
}

[[noreturn]] void bad_format(std::string_view format, size_t pos, std::string_view what) {
    throw FormatError(fmt::format("invalid format \"{}\" at position {}: {}", format, pos, what));
}

}  // namespace

// A destroyed object counts as none here, although its text is "null" and not empty.
bool FormatArg::is_none() const noexcept {
    if (kind_ == Kind::Value) return value_->is_none();
    if (kind_ == Kind::Object) return obj_->destroyed();
    return kind_ == Kind::None;
}

bool FormatArg::is_number() const noexcept {
    switch (kind_) {
        case Kind::Int:
        case Kind::UInt:
        case Kind::Float:
        case Kind::Double: return true;
        case Kind::Value: return value_->is_number();
        default: return false;
    }
}

bool FormatArg::is_integer() const noexcept {
    return kind_ == Kind::Int || kind_ == Kind::UInt || (kind_ == Kind::Value && value_->is<int64_t>());
}

// Call only when is_integer() holds, since the Value case dereferences its get_if result
// unchecked. An unsigned value above INT64_MAX wraps to a negative one, which is why the "D" and
// "X" formats read u_ directly.
int64_t FormatArg::integer() const noexcept {
    if (kind_ == Kind::UInt) return int64_t(u_);
    if (kind_ == Kind::Value) return *value_->get_if<int64_t>();
    return i_;
}

double FormatArg::number() const noexcept {
    switch (kind_) {
        case Kind::Int: return double(i_);
        case Kind::UInt: return double(u_);
        case Kind::Value: return value_->as_number();
        default: return d_;
    }
}

std::string FormatArg::to_text() const {
    switch (kind_) {
        case Kind::None: return {};
        case Kind::Bool: return i_ ? "True" : "False";
        case Kind::Int: return fmt::format("{}", i_);
        case Kind::UInt: return fmt::format("{}", u_);
        // The float was stored widened to double; narrowing it back restores the short float
        // digits.
        case Kind::Float: return shortest(float(d_));
        case Kind::Double: return shortest(d_);
        case Kind::Char: return std::string(1, c_);
        case Kind::Text: return std::string(text_);
        case Kind::Object: {
            if (obj_->destroyed()) return "null";
            auto* cls = obj_->reflected_class();
            // A component goes by its scene object's name.
            auto* com = dynamic_cast<const engine::Component*>(obj_);
            return fmt::format("{} ({})", com ? com->name() : obj_->name(), cls ? cls->name : "Object");
        }
        case Kind::Value: return value_text(*value_);
    }
    return {};
}

std::string FormatArg::to_text(std::string_view format) const {
    // A format part on a non-number is ignored, not rejected: "{0:F2}" with a string gives the
    // string.
    if (format.empty() || !is_number()) return to_text();
    char letter = char(std::toupper(static_cast<unsigned char>(format[0])));
    int precision = -1;
    if (format.size() > 1) {
        int p = 0;
        auto [end, ec] = std::from_chars(format.data() + 1, format.data() + format.size(), p);
        if (ec != std::errc() || end != format.data() + format.size() || p > 99)
            throw FormatError(fmt::format("the format \"{}\" is not a supported number format", format));
        precision = p;
    }
    switch (letter) {
        case 'D': {
            if (!is_integer()) throw FormatError(fmt::format("the format \"{}\" takes an integer only", format));
            bool neg = kind_ != Kind::UInt && integer() < 0;
            // Negating INT64_MIN directly would overflow. Adding 1 first keeps the negation in
            // range, and the last 1 is added back as unsigned: -5 goes to -4, 4, then 5.
            uint64_t mag = kind_ == Kind::UInt ? u_ : neg ? uint64_t(-(integer() + 1)) + 1 : uint64_t(integer());
            std::string digits = fmt::format("{}", mag);
            // Precision is the least number of digits and the sign is not counted: -7 under "D3"
            // gives "-007".
            if (precision > int(digits.size())) digits.insert(0, size_t(precision) - digits.size(), '0');
            return (neg ? "-" : "") + digits;
        }
        case 'X': {
            if (!is_integer()) throw FormatError(fmt::format("the format \"{}\" takes an integer only", format));
            uint64_t v = kind_ == Kind::UInt ? u_ : uint64_t(integer());
            // Signed values that fit 32 bits are shown as 32-bit ones, so -1 gives "FFFFFFFF" and
            // not sixteen digits; -2147483649 is outside the range and gives "FFFFFFFF7FFFFFFF".
            if (kind_ != Kind::UInt && integer() >= INT32_MIN && integer() <= INT32_MAX) v = uint32_t(integer());
            std::string s = format[0] == 'x' ? fmt::format("{:x}", v) : fmt::format("{:X}", v);
            if (precision > int(s.size())) s.insert(0, size_t(precision) - s.size(), '0');
            return s;
        }
        case 'F': return fmt::format("{:.{}f}", number(), precision < 0 ? 2 : precision);
        case 'N': return with_groups(fmt::format("{:.{}f}", number(), precision < 0 ? 2 : precision));
        case 'G':
            // Without a precision, or with "G0", the plain text is used, which keeps integers
            // exact and floats in their own short form.
            if (precision <= 0) return to_text();
            return GeneralNumberText(number(), precision);
        default: throw FormatError(fmt::format("the format \"{}\" is not a supported number format", format));
    }
}

std::string GeneralNumberText(double v, int digits) {
    if (digits <= 0 || std::isnan(v) || std::isinf(v)) return shortest(v);
    // Precision counts significant digits, not decimals: with 3 digits, 1234567 gives "1.23E+06"
    // and 0.5 stays "0.5".
    std::string s = fmt::format("{:.{}g}", v, digits);
    for (auto& c : s)
        if (c == 'e') c = 'E';
    return s;
}

std::string CompositeFormat(std::string_view format, std::span<const FormatArg> args, const IFormatProvider* provider) {
    // The pointer comes back as void, so GetFormat must return the address of the ICustomFormatter
    // part itself; a differently placed derived address would be misread by this cast.
    const ICustomFormatter* custom =
        provider ? static_cast<const ICustomFormatter*>(provider->GetFormat(typeid(ICustomFormatter))) : nullptr;
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t i = 0, n = format.size();
    while (i < n) {
        char c = format[i];
        if (c == '}') {
            if (i + 1 < n && format[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            bad_format(format, i, "a \"}\" without its \"{\" (write \"}}\" for a brace)");
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < n && format[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        size_t start = i++;
        // The first "}" ends the placeholder, so a format part cannot hold a brace, and "}}" is no
        // escape inside it.
        size_t close = format.find('}', i);
        if (close == std::string_view::npos) bad_format(format, start, "a placeholder without its closing \"}\"");
        std::string_view item = format.substr(i, close - i);
        i = close + 1;
        // {index[,alignment][:format]}
        std::string_view format_part;
        // The colon is split off before the comma is looked for, so a comma after the colon
        // belongs to the format part.
        if (auto colon = item.find(':'); colon != std::string_view::npos) {
            format_part = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        int align = 0;
        if (auto comma = item.find(','); comma != std::string_view::npos) {
            std::string_view a = item.substr(comma + 1);
            while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
            while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
            // The whole text must be consumed, so "8x" fails. The range check bounds the padding
            // and keeps the later negation of align from overflowing.
            auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), align);
            if (a.empty() || ec != std::errc() || end != a.data() + a.size() || align > 10000 || align < -10000)
                bad_format(format, start, "the alignment is not a number");
            item = item.substr(0, comma);
        }
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        size_t index = 0;
        // Spaces after the index were trimmed but leading ones were not: "{0 }" is accepted and "{
        // 0}" is an error. Parsing into an unsigned type also rejects a minus sign.
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), index);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size())
            bad_format(format, start, "the placeholder's index is not a number");
        if (index >= args.size())
            bad_format(format, start, fmt::format("placeholder {{{}}} has no argument ({} given)", index, args.size()));
        std::string text;
        try {
            // A custom formatter takes over for every placeholder, including those without a
            // format part. Only FormatError is caught; other exceptions leave unchanged.
            text = custom ? custom->Format(format_part, args[index], provider) : args[index].to_text(format_part);
        } catch (const FormatError& e) {
            bad_format(format, start, e.what());
        }
        size_t width = size_t(align < 0 ? -align : align);
        // Width is a minimum in bytes, and longer text is never cut. For "42", an alignment of 5
        // puts three spaces before it and -5 puts them after; the left-aligned branch appends the
        // text itself, so it must skip the append below.
        if (text.size() < width) {
            if (align > 0)
                out.append(width - text.size(), ' ');
            else {
                out += text;
                out.append(width - text.size(), ' ');
                continue;
            }
        }
        out += text;
    }
    return out;
}
