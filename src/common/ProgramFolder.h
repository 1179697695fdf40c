#pragma once

#include <QString>

namespace kalvo {

// The program's folder is that of the running executable, taken from its full path (never
// the working directory); the service's files are found there.
QString programFolder();

// Joins a folder and a file name with exactly one separator.
QString joinPath(const QString& folder, const QString& fileName);

} // namespace kalvo
