/*
 * Turns integers into short texts in two stages: the digits go into the shared s_numbers, then
 * AppendNumbers copies them behind any sign or prefix into the instance's own builder. Each
 * formatting method must empty both buffers first, because the copy runs to the first NULL_CHAR:
 * with "123" left over, writing 7 would read back as "723". As s_numbers is shared by all
 * instances, two calls must not overlap, even on different objects.
 */
#include "core/StringTools.h"

#include <stdexcept>

#include "engine/reflect/patch.h"

namespace {
[[noreturn]] void too_long() {
    throw std::length_error("StringTools, the text is longer than " + std::to_string(StringTools::MAX_COUNT) +
                            " characters");
}
}  // namespace

int StringTools::ToCharArray(uint32_t value, std::span<char> buffer, int bufferIndex, bool fillZero) {
    int n = 1;
    // Counting the digits first lets the loop below fill from the right; n starts at 1 so that 0
    // still gives "0".
    for (uint32_t v = value; v >= 10; v /= 10) ++n;
    if (fillZero && n == 1) n = 2;
    if (bufferIndex < 0 || size_t(bufferIndex) + size_t(n) > buffer.size()) too_long();
    // From the right; a padded single digit takes its "0" from the exhausted value.
    for (int i = bufferIndex + n - 1; i >= bufferIndex; --i) {
        buffer[size_t(i)] = char('0' + value % 10);
        value /= 10;
    }
    return n;
}

StringTools::StringTools() { ENGINE_PATCH_CTOR(); }

void StringTools::ClearNumbers() {
    ENGINE_PATCH_STATIC(&StringTools::ClearNumbers);
    for (auto& c : s_numbers) c = NULL_CHAR;
}

void StringTools::Append(char c) {
    if (m_length >= MAX_COUNT) too_long();
    m_strBuilder[m_length++] = c;
}

void StringTools::Append(const char* s) {
    while (*s) Append(*s++);
}

void StringTools::AppendNumbers() {
    // Ten digits leave no NULL_CHAR, so the array's end also stops the copy.
    for (char c : s_numbers) {
        if (c == NULL_CHAR) break;
        Append(c);
    }
}

void StringTools::ClearStringBuilder() {
    ENGINE_PATCH(&StringTools::ClearStringBuilder);
    m_length = 0;
}

std::string StringTools::Get(int num, bool showSign, bool ignorePositiveSign) {
    ENGINE_PATCH(&StringTools::Get, num, showSign, ignorePositiveSign);
    ClearNumbers();
    ClearStringBuilder();
    // Negating as unsigned keeps the lowest int defined: -2147483648 gives 2147483648.
    uint32_t magnitude = num < 0 ? uint32_t(0) - uint32_t(num) : uint32_t(num);
    ToCharArray(magnitude, s_numbers, 0, false);
    if (showSign) {
        if (num < 0)
            Append('-');
        else if (num > 0 && !ignorePositiveSign)
            Append('+');
    }
    AppendNumbers();
    return ToString();
}

std::string StringTools::FormatTime(uint32_t num) {
    ENGINE_PATCH(&StringTools::FormatTime, num);
    ClearNumbers();
    ClearStringBuilder();
    // Minutes are not split into hours: 125 gives "02:05" and 3600 gives "60:00".
    int at = ToCharArray(num / 60, s_numbers, 0, true);
    if (at >= MAX_COUNT) too_long();
    s_numbers[at++] = ':';
    ToCharArray(num % 60, s_numbers, at, true);
    AppendNumbers();
    return ToString();
}

std::string StringTools::FormatFPS(uint32_t num) {
    ENGINE_PATCH(&StringTools::FormatFPS, num);
    ClearNumbers();
    ClearStringBuilder();
    Append("FPS:");
    ToCharArray(num, s_numbers, 0, false);
    AppendNumbers();
    return ToString();
}
