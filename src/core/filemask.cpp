#include "filemask.h"

#include <QChar>
#include <string>

namespace bildreigen {

namespace {

constexpr char32_t kAnyRun = U'*';
constexpr char32_t kAnyOne = U'?';

// Decodes UTF-16 into code points, passing each through `map`; a lone surrogate stays as it is.
template <typename Map> void appendCodePoints(QStringView text, std::vector<char32_t>& out, Map map) {
    out.clear();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            out.push_back(map(QChar::surrogateToUcs4(unit, text[i].unicode())));
        } else {
            out.push_back(map(unit));
        }
    }
}

void appendFolded(QStringView text, std::vector<char32_t>& out) {
    appendCodePoints(text, out, [](char32_t c) { return QChar::toCaseFolded(c); });
}

// Greedy wildcard match that backtracks only to the most recent '*': linear in practice and
// never worse than mask length times name length.
bool wildcardMatch(const std::vector<char32_t>& mask, const std::vector<char32_t>& name) {
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == kAnyRun) {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == kAnyOne || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == kAnyRun)
        ++m;
    return m == mask.size();
}

} // namespace

std::vector<char32_t> codePoints(QStringView text) {
    std::vector<char32_t> out;
    appendCodePoints(text, out, [](char32_t c) { return c; });
    return out;
}

std::vector<char32_t> foldedCodePoints(QStringView text) {
    std::vector<char32_t> out;
    appendFolded(text, out);
    return out;
}

FileMask::FileMask(const QString& pattern) : m_pattern(pattern), m_folded(foldedCodePoints(pattern)) {
}

bool FileMask::matches(QStringView name) const {
    thread_local std::vector<char32_t> folded;
    appendFolded(name, folded);
    return wildcardMatch(m_folded, folded);
}

} // namespace bildreigen
