#include "zvinfo/report.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "blockfile/block_stop.h"

namespace {

// Values of the summary start in this column, after the label.
constexpr std::size_t LabelWidth = 22;

// Digits by hand into a row of bytes: printf, or a string grown a digit at a
// time, costs more than the checksums at small blocks. Writes value at out,
// at least width characters wide, filled on the left with pad.
template <unsigned Base>
char* PutNumber(char* out, std::uint64_t value, std::size_t width, char pad) {
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[value % Base];
        value /= Base;
    } while (value != 0);
    for (; width > count; --width) *out++ = pad;
    while (count > 0) *out++ = digits[--count];
    return out;
}

// "00" to "99" as text: two decimal digits at a time.
constexpr std::array<char, 200> DecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The six digits of value, below 1000000, zeros in front, as the bytes of a
// word, the first in its low byte. The digits are worked out side by side,
// not one after the other, which is what most of a row took.
std::uint64_t Digits6(std::uint32_t value) {
    // value / 10000 as a fixed-point number with 32 bits after the point
    // (rounded up: exact to 4 decimals below 1000000); each multiplication
    // of the fraction by 100 brings the next pair of digits before it.
    std::uint64_t fixed = std::uint64_t{value} * 429497;
    const auto pair = [&fixed] {
        const char* digits = &DecimalPairs[2 * static_cast<std::size_t>(fixed >> 32)];
        if constexpr (std::endian::native == std::endian::little) {
            std::uint16_t both = 0;
            std::memcpy(&both, digits, 2);
            return std::uint64_t{both};
        } else {
            return std::uint64_t{static_cast<std::uint8_t>(digits[0])} |
                   std::uint64_t{static_cast<std::uint8_t>(digits[1])} << 8;
        }
    };
    std::uint64_t text = pair();
    fixed = (fixed & 0xFFFFFFFF) * 100;
    text |= pair() << 16;
    fixed = (fixed & 0xFFFFFFFF) * 100;
    return text | pair() << 32;
}

// The eight bytes of a word at out, its low byte first.
void PutWord(char* out, std::uint64_t text) {
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(out, &text, 8);
    else
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(text >> (8 * i));
}

// value, below 1000000, right-aligned in 6 characters filled with spaces, as
// the bytes of a word, the first in its low byte, and two spaces after them.
std::uint64_t Decimal6(std::uint32_t value) {
    std::uint64_t text = Digits6(value);
    // Each leading '0' but the last digit becomes ' ', 0x10 below it.
    const int zeros = std::countr_zero((text ^ 0x303030303030) | std::uint64_t{1} << 40) / 8;
    text -= 0x101010101010 & ((std::uint64_t{1} << (8 * zeros)) - 1);
    return text | std::uint64_t{0x2020} << 48;
}

// 10 to the power of its index.
constexpr std::array<std::uint64_t, 20> PowersOf10 = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& each : powers) {
        each = power;
        power *= 10;
    }
    return powers;
}();

// value in as many decimal digits as it takes, worked out a pair at a time
// from the last.
char* PutDecimal(char* out, std::uint64_t value) {
    if (value < 10) {  // as every length of a one-byte range
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    // The digits: log10 from the bits (1233 / 4096 is just above log10(2)),
    // one more when value reaches the next power of 10.
    const auto guess = static_cast<std::size_t>(std::bit_width(value | 1) * 1233 >> 12);
    char* const end = out + guess + ((value | 1) >= PowersOf10[guess] ? 1 : 0);
    char* at = end;
    for (; value >= 100; value /= 100) {
        at -= 2;
        std::memcpy(at, &DecimalPairs[2 * static_cast<std::size_t>(value % 100)], 2);
    }
    if (value >= 10)
        std::memcpy(at - 2, &DecimalPairs[2 * static_cast<std::size_t>(value)], 2);
    else
        at[-1] = static_cast<char>('0' + value);
    return end;
}

// A block number from 1000000 on: below 100000000 its millions (one or two
// digits) and then six digits side by side, so that a file of millions of
// blocks costs no more a row than a short one.
char* PutBlockNumber(char* out, std::uint64_t value) {
    if (value >= 100000000) return PutDecimal(out, value);
    const auto millions = static_cast<std::size_t>(value / 1000000);
    if (millions >= 10) {
        std::memcpy(out, &DecimalPairs[2 * millions], 2);
        out += 2;
    } else {
        *out++ = static_cast<char>('0' + millions);
    }
    PutWord(out, Digits6(static_cast<std::uint32_t>(value % 1000000)));
    return out + 6;
}

// The block number of a row: the last row's text with its last digit one up
// when it follows on without a carry, worked out afresh otherwise. Numbers
// below 100000000 are kept as the bytes of a word, at most 8 characters.
char* PutRowNumber(ReportOut& report, char* out, std::uint64_t index) {
    const unsigned lastDigit = 8 * static_cast<unsigned>(report.LastRowWidth - 1);
    if (report.LastRowWidth != 0 && index == report.LastRow + 1 &&
        (report.LastRowText >> lastDigit & 0xFF) != '9') {
        report.LastRowText += std::uint64_t{1} << lastDigit;
    } else if (index < 1000000) {
        report.LastRowText = Decimal6(static_cast<std::uint32_t>(index));
        report.LastRowWidth = 6;
    } else if (index < 100000000) {
        char text[16];
        report.LastRowWidth = static_cast<std::size_t>(PutBlockNumber(text, index) - text);
        report.LastRowText = 0;
        for (std::size_t i = 0; i < report.LastRowWidth; ++i)
            report.LastRowText |= std::uint64_t{static_cast<std::uint8_t>(text[i])} << (8 * i);
    } else {
        report.LastRowWidth = 0;
        return PutBlockNumber(out, index);
    }
    report.LastRow = index;
    PutWord(out, report.LastRowText);  // what lies past its width is overwritten
    return out + report.LastRowWidth;
}

// "000" to "FFF": the three hexadecimal digits of every 12 bits, each in 4
// bytes so that one move of known size puts them (and a byte that what
// follows overwrites).
constexpr std::array<char, 4 * 4096> HexTriples = [] {
    std::array<char, 4 * 4096> triples{};
    for (std::size_t i = 0; i < 4096; ++i) {
        triples[4 * i] = "0123456789ABCDEF"[i >> 8];
        triples[4 * i + 1] = "0123456789ABCDEF"[i >> 4 & 15];
        triples[4 * i + 2] = "0123456789ABCDEF"[i & 15];
    }
    return triples;
}();

void PutHexTriple(char* out, std::uint32_t value) {
    std::memcpy(out, &HexTriples[4 * static_cast<std::size_t>(value & 0xFFF)], 4);
}

// The low 6 hexadecimal digits of value; out has room for 7.
char* PutHex6(char* out, std::uint32_t value) {
    PutHexTriple(out, value >> 12);
    PutHexTriple(out + 3, value);
    return out + 6;
}

// The 8 hexadecimal digits of value, the last three written again over the
// sixth; out has room for 9.
char* PutHex8(char* out, std::uint32_t value) {
    PutHexTriple(out, value >> 20);
    PutHexTriple(out + 3, value >> 8);
    PutHexTriple(out + 5, value);
    return out + 8;
}

// A literal without its terminating 0, copied in one piece of known size.
template <std::size_t Size>
char* PutLiteral(char* out, const char (&text)[Size]) {
    std::memcpy(out, text, Size - 1);
    return out + Size - 1;
}

char* PutText(char* out, std::string_view text) {
    return std::copy(text.begin(), text.end(), out);
}

// A flash address in at least 6 hexadecimal digits.
char* PutAddress(char* out, std::int64_t address) {
    const auto value = static_cast<std::uint64_t>(address);
    return value <= 0xFFFFFF ? PutHex6(out, static_cast<std::uint32_t>(value))
                             : PutNumber<16>(out, value, 6, '0');
}

// "label:" and spaces up to the column of the values, or one space after a
// label too long for it.
char* PutLabel(char* out, std::string_view label) {
    out = PutText(out, label);
    *out++ = ':';
    const std::size_t spaces = label.size() + 1 < LabelWidth ? LabelWidth - label.size() - 1 : 1;
    std::memset(out, ' ', spaces);
    return out + spaces;
}

// A label as PutLabel writes it, copied in one piece of known size.
struct PaddedLabel {
    static constexpr std::size_t Room = 32;
    char Text[Room];
    std::size_t Size;
    explicit PaddedLabel(std::string_view label)
        : Size(static_cast<std::size_t>(PutLabel(Text, label.substr(0, Room - 2)) - Text)) {}
};

// The label and a range of addresses with its length: written straight into
// the report, as a row is, since a file can have a range and a gap a block.
void WriteRangeLine(ReportOut& report, const PaddedLabel& label, const AddressRange& range) {
    char* const line = report.Buffer.get() + report.Used;  // RowRoom left
    std::memcpy(line, label.Text, PaddedLabel::Room);
    char* at = line + label.Size;
    at = PutAddress(at, range.First);
    *at++ = '-';
    at = PutAddress(at, range.End - 1);
    at = PutLiteral(at, " (");
    const auto length = static_cast<std::uint64_t>(range.End - range.First);
    at = PutDecimal(at, length);
    at = length == 1 ? PutLiteral(at, " byte)\n") : PutLiteral(at, " bytes)\n");
    report.Used += static_cast<std::size_t>(at - line);
    report.Spill();
}

std::string Decimal(std::uint64_t value) {
    std::array<char, 24> text{};
    return {text.data(), PutDecimal(text.data(), value)};
}

std::string Hex(std::uint64_t value, std::size_t digits) {
    std::array<char, 24> text{};
    return {text.data(), PutNumber<16>(text.data(), value, std::min<std::size_t>(digits, 16), '0')};
}

std::string Address(std::int64_t address) {
    return Hex(static_cast<std::uint64_t>(address), 6);
}
std::string Offset(std::int64_t offset) {
    return Hex(static_cast<std::uint64_t>(offset), 8);
}

std::string Bytes(std::int64_t count) {
    return Decimal(static_cast<std::uint64_t>(count)) + (count == 1 ? " byte" : " bytes");
}

std::string Block(std::uint64_t index) {
    return "block " + Decimal(index);
}

std::string Letter(std::uint8_t letter) {
    const std::string code = "0x" + Hex(letter, 2);
    if (letter <= 0x20 || letter >= 0x7F) return code;
    return std::string(1, static_cast<char>(letter)) + " (" + code + ")";
}

std::string Problems(std::uint64_t problems) {
    return problems == 0 ? "ok" : Decimal(problems) + (problems == 1 ? " problem" : " problems");
}

// The count of ranges, then one line each. Returns the count.
std::uint64_t WriteRanges(ReportOut& report, const AddressCoverage& coverage, Covered covered,
                          std::string_view countLabel, std::string_view label) {
    const std::uint64_t count = coverage.CountRanges(covered);
    WriteLine(report, countLabel, Decimal(count));
    const PaddedLabel padded(label);
    coverage.ForEachRange(
        covered, [&](const AddressRange& range) { WriteRangeLine(report, padded, range); });
    return count;
}

// The holes between the ranges, of which there are one fewer.
void WriteGaps(ReportOut& report, const AddressCoverage& coverage, std::uint64_t ranges) {
    WriteLine(report, "Gaps", Decimal(ranges == 0 ? 0 : ranges - 1));
    std::int64_t end = -1;
    const PaddedLabel label("Gap");
    coverage.ForEachRange(Covered::AtLeastOnce, [&](const AddressRange& range) {
        if (end >= 0) WriteRangeLine(report, label, {end, range.First});
        end = range.End;
    });
}

}  // namespace

void ReportOut::HandOn(SpillAmount amount) {
    if (amount == SpillAmount::All) {
        if (Used > 0) Write({Buffer.get(), Used});
        Used = 0;
    } else if (Used >= PieceSize) {
        Write({Buffer.get(), PieceSize});
        Used -= PieceSize;
        std::memmove(Buffer.get(), Buffer.get() + PieceSize, Used);
    }
}

void ReportOut::Append(std::string_view text) {
    while (!text.empty()) {
        const std::size_t count = std::min(text.size(), PieceSize - Used);
        std::memcpy(Buffer.get() + Used, text.data(), count);
        Used += count;
        text.remove_prefix(count);
        Spill();
    }
}

void WriteLine(ReportOut& report, std::string_view label, std::string_view value) {
    // Labels are short words of the report, within the room for a row.
    char* const line = report.Buffer.get() + report.Used;
    report.Used += static_cast<std::size_t>(PutLabel(line, label) - line);
    report.Spill();
    report.Append(value);
    report.Append("\n");
}

void WriteTableHeading(ReportOut& report) {
    report.Append(" Block  Offset    Address  Length  Data  Header\n");
}

void WriteBlockRow(ReportOut& report, std::uint64_t index, const BlockRead& block,
                   const BlockNotes& notes) {
    char* const row = report.Buffer.get() + report.Used;  // RowRoom left
    // Addresses take 24 bits and lengths 16; block numbers and offsets take
    // more only in files of more than a million blocks or 4 GiB.
    char* at = PutRowNumber(report, row, index);
    at = PutLiteral(at, "  ");
    const auto offset = static_cast<std::uint64_t>(block.FileOffset);
    at = offset <= 0xFFFFFFFF ? PutHex8(at, static_cast<std::uint32_t>(offset))
                              : PutNumber<16>(at, offset, 8, '0');
    at = PutLiteral(at, "   ");
    at = PutHex6(at, BlockAddress(block.Header));
    at = PutLiteral(at, "  ");
    const std::uint32_t length = BlockLength(block.Header);
    if (length != report.LastLength) {
        report.LastLength = length;
        report.LastLengthText = Decimal6(length);
    }
    PutWord(at, report.LastLengthText);
    at += 6;
    at = notes.DataOk ? PutLiteral(at, "  ok    ") : PutLiteral(at, "  BAD   ");
    at = notes.HeaderOk ? PutLiteral(at, "ok") : PutLiteral(at, "BAD");
    if (notes.OutOfOrder || notes.BelowBase) {
        at = PutText(at, notes.HeaderOk ? "   " : "  ");
        at = PutText(at, notes.OutOfOrder
                             ? (notes.BelowBase ? "out of order, below base" : "out of order")
                             : "below base");
    }
    *at++ = '\n';
    report.Used += static_cast<std::size_t>(at - row);
    report.Spill();
}

void WriteStopLine(ReportOut& report, const BlockRead& stop) {
    if (stop.Status == BlockStatus::Whole || stop.Status == BlockStatus::EndOfFile) return;
    report.Append("Problem at offset " + Offset(stop.FileOffset) + ": " + DescribeStop(stop) +
                  (stop.Status == BlockStatus::BadMarker ? "; reading stops here.\n" : ".\n"));
}

void WriteSummary(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName) {
    WriteLine(report, "Blocks", Decimal(check.Blocks));
    WriteLine(report, "Bad data checksums", Decimal(check.BadData));
    WriteLine(report, "Bad header checksums", Decimal(check.BadHeader));
    WriteGaps(report, coverage,
              WriteRanges(report, coverage, Covered::AtLeastOnce, "Ranges", "Range"));
    WriteRanges(report, coverage, Covered::MoreThanOnce, "Overlaps", "Overlap");
    WriteLine(report, "Blocks out of order", Decimal(check.OutOfOrder));
    WriteLine(report, "Blocks below base", Decimal(check.BelowBase));

    const ImageSummary& summary = check.Layout.Summary;
    WriteLine(report, "PPM pack",
              summary.IsPpm ? "yes, letter " + Letter(summary.LanguageLetter) : "no");
    // zv2tovrik meets a block below the base before the end of what was read.
    if (check.Layout.FirstBelowBase)
        WriteLine(report, "Image",
                  "none: zv2tovrik refuses " + Block(*check.Layout.FirstBelowBase) +
                      " below the base " + Address(summary.BaseAddress));
    else if (check.Stop.Status != BlockStatus::EndOfFile)
        WriteLine(report, "Image",
                  "none: zv2tovrik stops at offset " + Offset(check.Stop.FileOffset));
    else
        WriteLine(report, "Image", imageName + ", " + Bytes(ImageLength(check.Layout)));
    WriteLine(report, "Result", Problems(ProblemCount(check)));
}

void WriteFileEnd(ReportOut& report, const FileCheck& check, const AddressCoverage& coverage,
                  const std::string& imageName) {
    WriteStopLine(report, check.Stop);
    report.Append("\n");
    WriteSummary(report, check, coverage, imageName);
    report.Append("\n");
}

void WritePairSummary(ReportOut& report, const PairCheck& pair, const std::string& alignatorName,
                      const std::string& imageName, std::uint64_t problems) {
    // zv2tovrik reads the MCU file before the alignator: a refused MCU file
    // is the reason it stops, even when the alignator is short as well.
    if (!pair.AlignatorAddress) {
        WriteLine(report, "Alignator", alignatorName + ", no first block address");
        WriteLine(report, "Image",
                  pair.McuRefused ? "none: zv2tovrik refuses the MCU file"
                                  : "none: zv2tovrik cannot read the alignator's first 9 bytes");
    } else {
        const std::uint32_t address = *pair.AlignatorAddress;
        WriteLine(report, "Alignator", alignatorName + ", first block at " + Address(address));
        WriteLine(report, "Alignment fill", Bytes(pair.AlignmentFill));
        if (pair.OverlapUpTo)
            WriteLine(report, "Overlap in flash",
                      "MCU data up to " + Address(*pair.OverlapUpTo) +
                          " reaches beyond the alignator's first address " + Address(address));
        else
            WriteLine(report, "Overlap in flash", "none");
        if (pair.McuRefused)
            WriteLine(report, "Image", "none: zv2tovrik refuses the MCU file");
        else
            WriteLine(report, "Image", imageName + ", " + Bytes(pair.AlignedLength));
    }
    WriteLine(report, "Result", Problems(problems));
    report.Append("\n");
}
