#pragma once

#include <QStringList>
#include <string>
#include <vector>

namespace bildreigen {

class FileMask;
namespace files {
class Folder;
}

// The names of a folder's listing (`rawNames`, as the file system gives them) that match `mask`,
// in the file list's order: by the upper-cased name, code point by code point, equal ones by the
// name itself. Names that are not valid UTF-8 are kept byte for byte (see files::decodeName).
QStringList matchingNames(std::vector<std::string> rawNames, const FileMask& mask);

// The pictures of `folder` whose names match `mask` (see matchingNames()), and the file named
// `alsoListed`, when given and there, in its sorted place. Reads the folder: off the UI thread.
QStringList listPictures(const files::Folder& folder, const FileMask& mask, const QString& alsoListed = {});

} // namespace bildreigen
