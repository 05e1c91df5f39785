/*
 * Matches file names against wildcard masks by comparing case-folded code points. A FileMask folds
 * its pattern once when built, while names are folded at each match. For an ASCII pattern it also
 * keeps the folded bytes, so that ASCII names can be compared without decoding; both ways run the
 * same wildcardMatch. The test for JPEG extensions stands apart and uses no mask.
 */
#include "core/filemask.h"

#include <QChar>
#include <algorithm>
#include <string>

namespace bildreigen {

namespace {

constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';

// Decodes UTF-16 into code points, passing each through `map`; a lone surrogate stays as it is.
template <typename Map> void appendCodePoints(QStringView text, std::vector<char32_t>& out, Map map) {
    out.clear();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A surrogate pair becomes one code point, so '?' matches such a character as a whole.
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
// never worse than mask length times name length. `fold` maps each name character first.
template <typename Mask, typename Name, typename Fold>
bool wildcardMatch(const Mask& mask, const Name& name, Fold fold) {
    std::size_t m = 0, n = 0;
    // starMask is the place of the latest '*' (npos: none yet), starName the first name character
    // after the run it has taken so far.
    std::size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        // Tested before the plain comparison: otherwise a '*' in the name itself would use up the
        // mask's '*' as an ordinary character.
        if (m < mask.size() && mask[m] == kAnyRun) {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == kAnyOne || mask[m] == fold(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            // Dead end: the latest '*' takes one character more and the rest of the mask starts
            // again. For "*.jpg" and "a.b.jpg", the first '.' matches but 'b' is not 'j', so the
            // run grows to "a.b" and the second '.' fits.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up; what remains of the mask may only be '*', each standing for nothing.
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

namespace {
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
} // namespace

FileMask::FileMask(const QString& pattern) : m_pattern(pattern), m_folded(foldedCodePoints(pattern)) {
    // Judged after folding, so a pattern with the Kelvin sign, which folds to 'k', counts as ASCII
    // too.
    m_ascii = std::all_of(m_folded.begin(), m_folded.end(), [](char32_t c) { return c < 0x80; });
    if (m_ascii)
        for (char32_t c : m_folded)
            m_foldedAscii.push_back(char(c));
}

bool FileMask::matches(QStringView name) const {
    // Kept per thread and reused, so that matching a long listing does not allocate for each name.
    thread_local std::vector<char32_t> folded;
    appendFolded(name, folded);
    return wildcardMatch(m_folded, folded, [](char32_t c) { return c; });
}

bool FileMask::matchesAscii(std::string_view name) const {
    return wildcardMatch(m_foldedAscii, name, asciiLower);
}

bool namesAJpeg(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers a name without a dot (-1) and one that only starts with a dot (0): ".jpg" has no
    // extension.
    if (dot <= 0)
        return false;
    const QStringView extension = name.mid(dot + 1);
    for (const char* known : {"jpg", "jpeg", "jpe", "jfif", "mpo"})
        if (extension.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace bildreigen
