/*
 * Adds a dividing format to composite formatting and leaves the other formats to the argument
 * itself. The formatting code asks GetFormat for an ICustomFormatter, then calls Format for a
 * placeholder. A format that starts with "Divide" is split into that word and a divisor, both
 * numbers are parsed strictly, and the quotient becomes the text.
 */
#include "core/CustomFormater.h"

#include <charconv>
#include <cstdlib>

const void* CustomFormater::GetFormat(const std::type_info& type) const {
    // The cast comes before the conversion to void pointer because the class has two bases, whose
    // subobjects can lie at different addresses. The asker must get the ICustomFormatter one.
    return type == typeid(ICustomFormatter) ? static_cast<const ICustomFormatter*>(this) : nullptr;
}

namespace {

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int64_t parse_integer(const std::string& text) {
    std::string_view t = trimmed(text);
    // from_chars accepts a minus sign but no plus sign, so a leading plus is dropped first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up: "12a" stops early and throws, as does a value outside the
    // 64-bit range.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw FormatError("CustomFormater.Format, \"" + text + "\" is not an integer");
    return v;
}

float parse_divisor(std::string_view format, std::string_view text) {
    // strtof needs a terminated string, which a view does not promise, hence the copy.
    std::string t(trimmed(text));
    char* end = nullptr;
    float v = t.empty() ? 0 : std::strtof(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size())
        throw FormatError("CustomFormater.Format, the divisor of \"" + std::string(format) + "\" is not a number");
    return v;
}

}  // namespace

std::string CustomFormater::Format(std::string_view format, const FormatArg& arg, const IFormatProvider*) const {
    constexpr std::string_view divide = "Divide";
    if (format.starts_with(divide)) {
        int64_t value = parse_integer(arg.to_text());
        float divisor = parse_divisor(format, format.substr(divide.size()));
        // With "Divide1000" and the argument 2500, the divisor text is "1000" and the quotient is
        // 2.5.
        float quotient = float(value) / divisor;
        return GeneralNumberText(quotient, 7);
    }
    return arg.to_text(format);
}
