#pragma once
// Number, time and frame-rate texts built in a fixed 10-character builder over one shared digit
// buffer; instances are pooled. The only allocation per call is the resulting text.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/ObjectPool.h"
#include "engine/reflect/registry.h"

class StringTools {
public:
    static constexpr int MAX_COUNT = 10;
    static inline const std::string Empty{};
    static constexpr char NULL_CHAR = '\0';

    StringTools();

    // Writes the decimal digits of value from bufferIndex on; with fillZero a single digit gets a
    // leading "0". Answers the count written. Throws when the digits do not fit the buffer.
    static int ToCharArray(uint32_t value, std::span<char> buffer, int bufferIndex, bool fillZero);

    // Texts longer than MAX_COUNT characters are outside what these support: they throw.
    std::string Get(int num, bool showSign, bool ignorePositiveSign);
    std::string FormatTime(uint32_t num);
    std::string FormatFPS(uint32_t num);

    static void ClearNumbers();
    void ClearStringBuilder();

    static inline char s_numbers[MAX_COUNT] = {};

private:
    void Append(char c);
    void Append(const char* s);
    void AppendNumbers();
    std::string ToString() const { return std::string(m_strBuilder, size_t(m_length)); }

    // m_strBuilder: capacity and maximum capacity MAX_COUNT.
    char m_strBuilder[MAX_COUNT] = {};
    int m_length = 0;
};

// The scripts hold StringTools as their own copies.
ENGINE_VALUE_TYPE(StringTools);

class StringToolsPool {
public:
    static std::shared_ptr<StringTools> Get() { return s_pools.Get(); }
    // None is ignored.
    static void Recycle(std::shared_ptr<StringTools> tools) {
        if (tools) s_pools.Release(std::move(tools));
    }
    static inline ObjectPool<StringTools> s_pools{[](StringTools&) {}, {}};
};
