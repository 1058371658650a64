#include "blockfile/numbers.h"

#include <algorithm>

std::string Hex(std::uint64_t value, std::size_t digits) {
    std::string text(std::max(digits, NumberRoom), '\0');
    text.resize(static_cast<std::size_t>(PutHex(text.data(), value, digits) - text.data()));
    return text;
}

std::string Decimal(std::uint64_t value) {
    char text[NumberRoom];
    return {text, PutDecimal(text, value)};
}
