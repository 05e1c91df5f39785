#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>
#include <vector>

namespace bildreigen {

// A file-name pattern as directory listings use it: '*' stands for any run of characters, '?' for
// exactly one, everything else for itself. Letters match without regard to case (Unicode simple
// case folding, so "Ä" matches "ä"). Nothing else is special: '[', '\\' and '/' are plain characters.
class FileMask {
public:
    explicit FileMask(const QString& pattern);

    bool matches(QStringView name) const;
    // Whether the pattern is plain ASCII; then matchesAscii() may be used for ASCII names.
    bool isAscii() const { return m_ascii; }
    // matches() for a name of ASCII bytes only, without decoding it (needs an ASCII pattern).
    bool matchesAscii(std::string_view name) const;
    const QString& pattern() const { return m_pattern; }

private:
    QString m_pattern;
    std::vector<char32_t> m_folded;
    std::string m_foldedAscii;
    bool m_ascii = false;
};

// Whether `name` ends in an extension the desktop gives JPEG pictures (image/jpeg: .jpg, .jpeg,
// .jpe, .jfif; a camera's multi-picture .mpo starts with one), in any case. Says nothing of what
// the file holds.
bool namesAJpeg(QStringView name);

// Code points of `text`.
std::vector<char32_t> codePoints(QStringView text);
// Code points of `text` with simple case folding applied.
std::vector<char32_t> foldedCodePoints(QStringView text);

} // namespace bildreigen
