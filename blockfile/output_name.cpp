#include "blockfile/output_name.h"

#include "blockfile/numbers.h"

bool IsTrailByte(std::string_view name, std::size_t index, const LeadByteTable& lead) {
    // Lead bytes directly before index pair up among themselves, so only an odd run leaves one
    // that claims this byte: after one lead byte a '\' is a trail byte, after two it is a real
    // delimiter.
    std::size_t run = 0;
    while (run < index && lead[static_cast<unsigned char>(name[index - run - 1])]) ++run;
    return run % 2 == 1;
}

std::optional<std::size_t> LastDelimiter(std::string_view name, std::string_view delimiters,
                                         const LeadByteTable& lead) {
    for (std::size_t i = name.size(); i-- > 0;) {
        if (delimiters.find(name[i]) != std::string_view::npos && !IsTrailByte(name, i, lead))
            return i;
    }
    return std::nullopt;
}

std::string ComposeOutputName(const std::string& inputName, const ImageSummary& summary,
                              const LeadByteTable& lead) {
    // '/' ends a directory part as '\' and ':' do, so the extension is only
    // ever cut from the file-name part.
    const auto delimiter = LastDelimiter(inputName, ".\\:/", lead);
    std::string name =
        delimiter && inputName[*delimiter] == '.' ? inputName.substr(0, *delimiter) : inputName;
    if (summary.IsPpm) {
        // A letter that would lead into another directory or drive, or cut the
        // name short, stands as '_'.
        char letter = static_cast<char>(summary.LanguageLetter);
        if (letter == '\\' || letter == '/' || letter == ':' || letter == '\0') letter = '_';
        name += "_PPM_";
        name += letter;
        name += '_';
    } else {
        name += "_MCU_";
    }
    // No base (an empty file) is -1: FFFFFFFF.
    name += Hex(static_cast<std::uint32_t>(summary.BaseAddress), 8);
    name += ".fls";
    return name;
}
