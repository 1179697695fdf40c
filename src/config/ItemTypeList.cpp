/*
 * Builds, searches and parses comma-separated lists of item type ids. Membership is a text search
 * in which commas around both the list and the id keep entries whole: "12,7" becomes ",12,7,",
 * which contains ",7," but not ",2,".
 */
#include "config/ItemTypeList.h"

#include <QStringList>

namespace kalvo::config {

QString joinItemTypes(const std::vector<qint32>& ids)
{
    QStringList parts;
    parts.reserve(qsizetype(ids.size()));
    for (qint32 id : ids)
        parts << QString::number(id);
    return parts.join(u',');
}

QString wrappedItemTypes(const QString& list)
{
    return u',' + list + u',';
}

QString itemTypeProbe(qint32 id)
{
    return u',' + QString::number(id) + u',';
}

bool isItemTypeMember(const QString& list, qint32 id)
{
    return wrappedItemTypes(list).contains(itemTypeProbe(id));
}

std::optional<std::vector<qint32>> itemTypeFilter(const QString& list)
{
    // No value differs from an empty vector, which a list without one readable entry, such as "x",
    // gives.
    if (list.isEmpty())
        return std::nullopt;
    std::vector<qint32> ids;
    for (const QString& entry : list.split(u',')) {
        bool ok = false;
        const qint32 id = entry.toInt(&ok, 10);
        // toInt accepts blanks, a plus sign and leading zeros; the membership test does not.
        if (ok && QString::number(id) == entry)
            ids.push_back(id);
    }
    return ids;
}

} // namespace kalvo::config
