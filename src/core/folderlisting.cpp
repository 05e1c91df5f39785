/*
 * Turns the raw byte names of a folder into the sorted list of those that match a mask.
 * listPictures reads the folder and, when one more file is to be listed, filters the raw names
 * first; matchingNames then matches, orders and converts them. As long as the matches are ASCII,
 * sorting works on bytes and QStrings are made only at the end. One other match moves the whole
 * list to code point keys.
 */
#include "core/folderlisting.h"

#include "core/filemask.h"
#include "platform/filesystem.h"
#include "platform/regularfile.h"

#include <QStringDecoder>
#include <algorithm>
#include <string_view>
#include <utility>

namespace bildreigen {

namespace {

// A matching name with what it sorts by. ASCII names keep their bytes and sort by the upper-cased
// bytes (short names fit into the strings themselves, so this allocates little); other names sort
// by their upper-cased code points.
struct Listed {
    // An ASCII name fills these two and leaves the others empty until a mixed list needs them; any
    // other name starts with `name` alone.
    std::string asciiKey;
    std::string asciiName;
    QString name;
    std::vector<char32_t> key;
};

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string asciiUpper(std::string_view bytes) {
    std::string upper(bytes);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return upper;
}

} // namespace

QStringList matchingNames(std::vector<std::string> rawNames, const FileMask& mask) {
    // Most names are plain ASCII: those are matched and ordered on their bytes, without decoding.
    std::vector<Listed> found;
    bool allAscii = true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (std::string& rawName : rawNames) {
        const std::string_view raw(rawName);
        if (isAscii(raw)) {
            const bool match = mask.isAscii() ? mask.matchesAscii(raw)
                                              : mask.matches(QString::fromLatin1(raw.data(), qsizetype(raw.size())));
            if (match)
                found.push_back({asciiUpper(raw), std::move(rawName), {}, {}});
            continue;
        }
        QString name = decoder.decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
        if (decoder.hasError()) { // not UTF-8: kept byte for byte (see files::decodeName)
            // The error would otherwise stick, and valid names after this one would be taken for
            // broken ones.
            decoder.resetState();
            name = files::decodeName(QByteArrayView(raw.data(), qsizetype(raw.size())));
        }
        if (mask.matches(name)) {
            found.push_back({{}, {}, std::move(name), {}});
            // Only a match counts: a name the mask rejects does not force the slower sort.
            allAscii = false;
        }
    }

    if (allAscii) {
        std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
            // "a.jpg" and "A.jpg" share the key "A.JPG"; the bytes then put "A.jpg" first.
            return a.asciiKey != b.asciiKey ? a.asciiKey < b.asciiKey : a.asciiName < b.asciiName;
        });
    } else {
        for (auto& item : found) {
            if (!item.asciiName.empty())
                item.name = QString::fromLatin1(item.asciiName.data(), qsizetype(item.asciiName.size()));
            // Code points rather than QString's own order, which compares UTF-16 units and would
            // put characters beyond U+FFFF before U+E000. Upper-casing can lengthen a name: "ß"
            // sorts as "SS".
            item.key = codePoints(item.name.toUpper());
        }
        std::sort(found.begin(), found.end(), [](const Listed& a, const Listed& b) {
            if (a.key != b.key)
                return a.key < b.key;
            return codePoints(a.name) < codePoints(b.name);
        });
    }

    QStringList names;
    names.reserve(static_cast<qsizetype>(found.size()));
    for (auto& item : found)
        names.append(allAscii ? QString::fromLatin1(item.asciiName.data(), qsizetype(item.asciiName.size()))
                              : std::move(item.name));
    return names;
}

QStringList listPictures(const files::Folder& folder, const FileMask& mask, const QString& alsoListed) {
    std::vector<std::string> names = fs::listFolder(folder);
    if (alsoListed.isEmpty())
        return matchingNames(std::move(names), mask);
    const std::string extra = files::encodeName(alsoListed).toStdString();
    // Compared as bytes in the file system's encoding. Names are only removed here, so an
    // `alsoListed` that is not in the folder does not appear.
    std::erase_if(names, [&](const std::string& raw) { return raw != extra && !mask.matches(files::decodeName(raw)); });
    // The choice is made already; '*' lets each remaining name through, to be sorted and converted
    // only.
    return matchingNames(std::move(names), FileMask(QStringLiteral("*")));
}

} // namespace bildreigen
