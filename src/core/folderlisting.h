#pragma once

#include <QStringList>
#include <string>
#include <vector>

namespace bildreigen {

class FileMask;

// The names of a folder's listing (`rawNames`, as the file system gives them) that match `mask`,
// in the file list's order: by the upper-cased name, code point by code point, equal ones by the
// name itself. Names that are not valid UTF-8 are kept byte for byte (see files::decodeName).
QStringList matchingNames(std::vector<std::string> rawNames, const FileMask& mask);

} // namespace bildreigen
