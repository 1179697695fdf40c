#pragma once

#include <QString>

namespace kalvo {

// The program's folder is that of the running executable, taken from its full path (never
// the working directory); the service's files are found there.
QString programFolder();

// A file of the service's own in the user's application data folder (~/.local/share/<application>/
// on Linux, %APPDATA%\<application>\ on Windows); empty when the system names no such folder.
QString appDataFile(const QString& fileName);

// Joins a folder and a file name with exactly one separator.
QString joinPath(const QString& folder, const QString& fileName);

} // namespace kalvo
