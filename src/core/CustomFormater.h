#pragma once
// The format provider behind CUtil::FormatStringCustom: adds the "Divide<divisor>" format,
// "{0:Divide100}" of 12345 giving "123.45".
#include "core/CompositeFormat.h"

class CustomFormater : public IFormatProvider, public ICustomFormatter {
public:
    const void* GetFormat(const std::type_info& type) const override;
    // Throws FormatError when a "Divide" argument is no integer text or the divisor no number.
    std::string Format(std::string_view format, const FormatArg& arg, const IFormatProvider* provider) const override;
};
