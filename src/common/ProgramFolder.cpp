/*
 * Builds paths in the executable's folder, the user's data folder or a given one.
 */
#include "common/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace kalvo {

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString joinPath(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty())
        return fileName;
    QString result = folder;
    // Stops at one character so that the root survives: "/" with "a" gives "/a", while "dir//"
    // shrinks to "dir" and gives "dir/a".
    while (result.size() > 1 && (result.endsWith(u'/') || result.endsWith(u'\\')))
        result.chop(1);
    if (!result.endsWith(u'/') && !result.endsWith(u'\\'))
        result += QDir::separator() == u'\\' ? u'\\' : u'/';
    return result + fileName;
}

QString appDataFile(const QString& fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
}

} // namespace kalvo
